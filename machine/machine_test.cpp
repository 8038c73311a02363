/*
 * Checks which machine is current as machines come and go, how the virtual and real clocks differ,
 * and that the presented frame combines palette and pointer. Each test builds its own machines and
 * lets them go, because the first two expect none to be current at the start or end.
 */
#include "machine/machine.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "machine/ega/adapter.h"
#include "machine/input/devices.h"
#include "machine/input/input.h"

namespace {

TEST(Machine, CurrentFollowsTheNewestMachine) {
  EXPECT_FALSE(mach::Machine::has_current());
  {
    mach::Machine outer{mach::Settings{}};
    EXPECT_EQ(&mach::Machine::current(), &outer);
    {
      mach::Machine inner{mach::Settings{}};
      EXPECT_EQ(&mach::Machine::current(), &inner);
    }
    EXPECT_EQ(&mach::Machine::current(), &outer);
  }
  EXPECT_FALSE(mach::Machine::has_current());
}

TEST(Machine, MachinesDestroyedOutOfOrderKeepTheChain) {
  auto a = std::make_unique<mach::Machine>(mach::Settings{});
  auto b = std::make_unique<mach::Machine>(mach::Settings{});
  auto c = std::make_unique<mach::Machine>(mach::Settings{});
  // Removes the middle of the chain: c stays current, and its end must lead to a, not to the freed
  // b.
  b.reset();
  EXPECT_EQ(&mach::Machine::current(), c.get());
  c.reset();
  EXPECT_EQ(&mach::Machine::current(), a.get());
  a.reset();
  EXPECT_FALSE(mach::Machine::has_current());
}

TEST(Machine, VirtualTimeMovesOnlyWhenAdvanced) {
  mach::Machine m{mach::Settings{}};
  EXPECT_EQ(m.now_ms(), 0u);
  m.advance_ms(250);
  timer::delay_ms(50);  // no front end: the clock still moves
  EXPECT_EQ(m.now_ms(), 300u);
}

TEST(Machine, RealTimeIgnoresAdvance) {
  mach::Settings s;
  s.virtual_time = false;
  mach::Machine m{s};
  m.advance_ms(100000);
  // The clock would read at least 100000 had the advance counted; the test itself takes far less
  // than 100 seconds.
  EXPECT_LT(m.now_ms(), 100000u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Both clock readings are cut to whole milliseconds, but a sleep of at least 20 ms still puts
  // them 20 or more apart.
  EXPECT_GE(m.now_ms(), 20u);
}

TEST(Machine, FrameShowsThePaletteAndThePointerOverIt) {
  mach::Machine m{mach::Settings{}};
  m.ega().fill(1);
  m.ega().set_palette_register(1, 0x3F);  // entry 1 shows white
  m.ega().set_palette_register(0, 0x04);  // entry 0 shows red
  std::vector<uint8_t> rgb(640 * 350 * 3);
  auto at = [&](int x, int y) {
    const uint8_t* p = &rgb[(y * 640 + x) * 3];
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
  };
  m.frame_rgb(rgb.data());
  EXPECT_EQ(at(320, 175), ega::ega_colour_rgb(0x3F));

  uint64_t before = m.frame_version();
  uint16_t shape[32] = {};  // a black square: screen and cursor masks clear
  mouse::Regs r;
  r.ax = 0;
  mouse::int33(r);
  r.ax = 9;
  r.bx = r.cx = 0;
  r.shape = shape;
  mouse::int33(r);
  r.ax = 1;
  mouse::int33(r);
  EXPECT_GT(m.frame_version(), before);
  // The reset centred the pointer at (320, 175) and hid it, and one show brings it back. With the
  // hot spot at 0, 0 the square covers x 320 to 335 and y 175 to 190, so (335, 190) is its last
  // pixel and x 336 lies just outside.
  m.frame_rgb(rgb.data());
  EXPECT_EQ(at(320, 175), ega::ega_colour_rgb(0x04));  // colour 0 through the palette
  EXPECT_EQ(at(335, 190), ega::ega_colour_rgb(0x04));
  EXPECT_EQ(at(336, 175), ega::ega_colour_rgb(0x3F));
  // The picture itself is untouched.
  EXPECT_EQ(m.ega().pixel(320, 175), 1);

  before = m.frame_version();
  m.ega().set_pixel(0, 0, 2);
  EXPECT_GT(m.frame_version(), before);
}

}  // namespace
