/*
 * Drives the keyboard, mouse, timer and speaker calls as a program would, then checks the
 * machine's devices and a recording front end for the effects. The calls take no machine argument
 * but find it through Machine::current(), so a machine must exist before they run. Host-side calls
 * such as push, push_break and host_click put input in, the kbd and mouse functions take it out,
 * and waiting shows as idle and sleep entries in the recorder. The pointer tests at the end use a
 * Mouse of their own and a plain byte frame instead of a machine.
 */
#include "machine/input/input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/input/devices.h"
#include "machine/machine.h"

namespace {

// A front end that counts what the machine asks of it; `on_idle` can give
// input the way a user would.
class Recorder : public mach::Frontend {
 public:
  explicit Recorder(mach::Machine& m) : machine(m) {}
  bool open_screen(std::string&) override { return true; }
  void close_screen() override {}
  // The count goes up before on_idle runs, so the callback sees 1 on the first idle. read_key
  // loops until a key or break turns up, so a test that reads from an empty buffer must supply one
  // here.
  void idle() override {
    ++idles;
    calls.push_back("idle");
    if (on_idle) on_idle(idles);
  }
  // Counted but kept out of `calls`: key tests and status reads poll too, and would otherwise
  // disturb the exact call lists.
  void poll() override { ++polls; }
  // With a front end attached, delay_ms leaves the clock to it, so time must be advanced here or
  // now_ms() would not move.
  void sleep_ms(uint32_t ms) override {
    calls.push_back("sleep " + std::to_string(ms));
    machine.advance_ms(ms);
  }
  void tone(uint32_t hz) override { calls.push_back("tone " + std::to_string(hz)); }
  void text_out(std::string_view) override {}

  mach::Machine& machine;
  int idles = 0;
  int polls = 0;
  std::vector<std::string> calls;
  std::function<void(int)> on_idle;
};

class InputTest : public ::testing::Test {
 protected:
  // Static because the constructor's initializer list calls it before the members exist.
  static mach::Settings settings(bool mouse) {
    mach::Settings s;
    s.mouse = mouse;
    return s;
  }
  InputTest() : machine(settings(true)), frontend(machine) { machine.attach(&frontend); }
  // Detaches while both members are alive. The front end is destroyed before the machine, which
  // would otherwise still hold a pointer to it.
  ~InputTest() override { machine.attach(nullptr); }

  // Must be declared before the front end, whose constructor takes a reference to it.
  mach::Machine machine;
  Recorder frontend;
};

// --- keyboard ---------------------------------------------------------------

struct KeyCase {
  const char* name;
  uint8_t ascii, scan;
  // Two codes for a special key, 0 and then the scan code. The grey Home case shows that ascii
  // 0xE0 counts as special as well.
  std::vector<int> codes;  // what getch delivers, in order
};

TEST_F(InputTest, KeysDeliverDosCodes) {
  const KeyCase cases[] = {
      {"Enter", 13, 0x1C, {13}},   {"Tab", 9, 0x0F, {9}},    {"Esc", 27, 0x01, {27}},
      {"Backspace", 8, 0x0E, {8}}, {"Ctrl-Q", 17, 16, {17}}, {"letter", 'a', 0x1E, {'a'}},
      {"Up", 0, 72, {0, 72}},      {"Down", 0, 80, {0, 80}}, {"Shift-Tab", 0, 15, {0, 15}},
      {"Alt-W", 0, 17, {0, 17}},   {"F10", 0, 68, {0, 68}},  {"grey Home", 0xE0, 71, {0, 71}},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    machine.keyboard().push(c.ascii, c.scan);
    for (int code : c.codes) {
      // Checked before the second half of a special key too: a scan code still to come counts as a
      // waiting key. ASSERT stops the test here, since read_key on an empty buffer would idle
      // forever with no on_idle set.
      ASSERT_TRUE(kbd::key_waiting());
      EXPECT_EQ(kbd::read_key(), code);
    }
    EXPECT_FALSE(machine.keyboard().has_key());
  }
}

TEST_F(InputTest, KeysComeInOrderAndBreakEmptiesTheBuffer) {
  input::Keyboard& keys = machine.keyboard();
  keys.push('x', 0x2D);
  keys.push(0, 80);
  EXPECT_EQ(keys.pop_code(), 'x');
  EXPECT_EQ(keys.pop_code(), 0);
  // The scan code still to come is part of what a break throws away.
  keys.push('y', 0x15);
  keys.push_break();
  EXPECT_FALSE(keys.has_key());
  // A break is not a buffered key: it shows in break_pending while has_key is false and pop_code
  // gives -1. Turning it into the character 3 is read_key's work.
  EXPECT_TRUE(keys.break_pending());
  EXPECT_EQ(keys.pop_code(), -1);
  keys.push('z', 0x2C);
  keys.clear();
  EXPECT_EQ(keys.pop_code(), -1);
}

// Shared by all tests in the process, so a test that checks it sets it to 0 first.
int g_hook_calls = 0;
void counting_hook() {
  ++g_hook_calls;
}
// Ends the program from inside the hook; the code 7 lets a test recognise this exit.
void ending_hook() {
  throw mach::ProgramExit{7};
}

TEST_F(InputTest, KeyWaitingRunsTheBreakHook) {
  g_hook_calls = 0;
  dos::set_ctrl_break_hook(counting_hook);
  machine.keyboard().push_break();
  // The hook returns, so key_waiting goes on to test the buffer, which the break has emptied.
  EXPECT_FALSE(kbd::key_waiting());
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_FALSE(machine.keyboard().break_pending());
  EXPECT_FALSE(kbd::key_waiting());  // noticed once
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_GE(frontend.polls, 2);

  dos::set_ctrl_break_hook(ending_hook);
  machine.keyboard().push_break();
  try {
    kbd::key_waiting();
    FAIL() << "the hook should end the program";
  } catch (const mach::ProgramExit& e) {
    EXPECT_EQ(e.code, 7);
  }
}

TEST_F(InputTest, KeyWaitingWithoutHookEndsTheProgram) {
  machine.keyboard().push_break();
  EXPECT_THROW(kbd::key_waiting(), mach::ProgramExit);
}

TEST_F(InputTest, ReadKeyReturnsThreeForBreakWithoutTheHook) {
  g_hook_calls = 0;
  dos::set_ctrl_break_hook(counting_hook);
  machine.keyboard().push('a', 0x1E);
  machine.keyboard().push_break();
  // The break threw 'a' away, so 3 comes first and the next read finds nothing and has to wait.
  EXPECT_EQ(kbd::read_key(), 3);
  EXPECT_EQ(g_hook_calls, 0);
  EXPECT_FALSE(machine.keyboard().break_pending());
  // A break arriving while getch waits.
  frontend.on_idle = [&](int n) {
    if (n == 2) machine.keyboard().push_break();
  };
  EXPECT_EQ(kbd::read_key(), 3);
  // The first idle brings nothing, the second pushes the break, and the loop then returns 3. The
  // count shows that the read really waited.
  EXPECT_EQ(frontend.idles, 2);
  EXPECT_EQ(g_hook_calls, 0);
}

TEST_F(InputTest, ReadKeyIdlesUntilAKeyArrives) {
  frontend.on_idle = [&](int n) {
    if (n == 3) machine.keyboard().push(0, 75);
  };
  EXPECT_EQ(kbd::read_key(), 0);
  EXPECT_EQ(frontend.idles, 3);
  EXPECT_EQ(kbd::read_key(), 75);  // the scan code is already there
  EXPECT_EQ(frontend.idles, 3);
}

// --- waiting: delay, idle and the starved flag ---------------------------------

TEST_F(InputTest, DelayAfterAnEmptyKeyTestIsAWait) {
  // The empty test raises the starved flag. The delay lowers it and, as 50 ms is within the 250 ms
  // polling limit, idles once before it sleeps.
  EXPECT_FALSE(kbd::key_waiting());
  EXPECT_TRUE(machine.input_starved());
  timer::delay_ms(50);
  EXPECT_EQ(frontend.calls, (std::vector<std::string>{"idle", "sleep 50"}));
  EXPECT_FALSE(machine.input_starved());
  // A second delay without a new key test is not.
  timer::delay_ms(20);
  EXPECT_EQ(frontend.idles, 1);
  EXPECT_EQ(machine.now_ms(), 70u);
}

TEST_F(InputTest, DelayAfterOtherWorkIsNotAWait) {
  struct Case {
    const char* name;
    std::function<void(mach::Machine&)> work;
  };
  const Case cases[] = {
      {"a key arrived", [](mach::Machine& m) { m.keyboard().push('a', 0x1E); }},
      {"a break arrived", [](mach::Machine& m) { m.keyboard().push_break(); }},
      {"a tone", [](mach::Machine&) { speaker::sound(440); }},
      {"the tone off", [](mach::Machine&) { speaker::nosound(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    frontend.idles = 0;
    // Leftovers would spoil the next case: the key would make key_waiting true, and the break,
    // with no hook set, would end the program.
    machine.keyboard().clear();
    machine.keyboard().clear_break();
    EXPECT_FALSE(kbd::key_waiting());
    // Each kind of work lowers the starved flag that the empty key test has just raised, so the
    // delay has no reason to idle.
    c.work(machine);
    timer::delay_ms(10);
    EXPECT_EQ(frontend.idles, 0);
  }
}

TEST_F(InputTest, FoundKeyDoesNotStarve) {
  machine.keyboard().push('a', 0x1E);
  EXPECT_TRUE(kbd::key_waiting());
  EXPECT_FALSE(machine.input_starved());
  timer::delay_ms(5);
  EXPECT_EQ(frontend.idles, 0);
}

TEST_F(InputTest, SpeakerGoesToTheFrontEnd) {
  speaker::sound(440);
  timer::delay_ms(500);
  speaker::nosound();
  // No idle before the sleep: no key test had come up empty. Switching the speaker off reaches the
  // front end as tone 0.
  EXPECT_EQ(frontend.calls, (std::vector<std::string>{"tone 440", "sleep 500", "tone 0"}));
}

// --- mouse driver -------------------------------------------------------------

mouse::Regs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
                 const uint16_t* shape = nullptr) {
  // The driver answers in the registers it was given, so the request itself is returned for the
  // test to read.
  mouse::Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.shape = shape;
  mouse::int33(r);
  return r;
}

TEST_F(InputTest, ResetAnswersInstalledAndHidesCentresAndWidens) {
  // Moves ranges, position and counter away from their starting values first; otherwise a reset
  // that did nothing would pass.
  call(7, 0, 100, 200);
  call(8, 0, 10, 20);
  call(4, 0, 150, 15);
  call(1);
  mouse::Regs r = call(0);
  EXPECT_EQ(r.ax, 0xFFFF);
  EXPECT_EQ(r.bx, 2);
  input::Mouse& m = machine.mouse();
  EXPECT_FALSE(m.visible());
  EXPECT_EQ(m.counter(), -1);
  EXPECT_EQ(m.x(), 320);
  EXPECT_EQ(m.y(), 175);
  EXPECT_EQ(m.min_x(), 0);
  EXPECT_EQ(m.max_x(), 639);
  EXPECT_EQ(m.min_y(), 0);
  EXPECT_EQ(m.max_y(), 349);
}

TEST_F(InputTest, ShowHideCounter) {
  // The counter runs -1 after the reset, 0, 0 (capped), -1, -2, -1, 0, and the pointer is visible
  // at 0.
  call(0);
  call(1);
  EXPECT_TRUE(machine.mouse().visible());
  call(1);  // never above 0
  EXPECT_EQ(machine.mouse().counter(), 0);
  call(2);
  EXPECT_FALSE(machine.mouse().visible());
  call(2);
  call(1);
  EXPECT_FALSE(machine.mouse().visible());  // every hide needs its show
  call(1);
  EXPECT_TRUE(machine.mouse().visible());
}

TEST_F(InputTest, RangesAreSwappedAndHoldThePointer) {
  call(0);
  call(4, 0, 600, 300);
  // Setting a range also pulls the pointer in at once: x goes from 600 to 400 here, and y from 300
  // to 250 below.
  call(7, 0, 400, 100);  // reversed
  EXPECT_EQ(machine.mouse().min_x(), 100);
  EXPECT_EQ(machine.mouse().max_x(), 400);
  EXPECT_EQ(machine.mouse().x(), 400);
  call(8, 0, 50, 250);
  EXPECT_EQ(machine.mouse().y(), 250);
  call(4, 0, 10, 10);
  mouse::Regs r = call(3);
  EXPECT_EQ(r.cx, 100);
  EXPECT_EQ(r.dx, 50);
  // The range the program asks for may reach past the screen.
  call(7, 0, 0, 1280);
  call(8, 0, 0, 960);
  call(4, 0, 1000, 900);
  r = call(3);
  EXPECT_EQ(r.cx, 1000);
  EXPECT_EQ(r.dx, 900);
  machine.mouse().host_move(5000, -3);
  EXPECT_EQ(machine.mouse().x(), 1280);
  EXPECT_EQ(machine.mouse().y(), 0);
}

TEST_F(InputTest, SetPositionIsClampedAndNoted) {
  call(0);
  // -5 travels as 0xFFFB and must be read as signed; as 65531 it would clamp to 639 instead of 0.
  call(4, 0, static_cast<uint16_t>(-5), 9999);
  EXPECT_EQ(machine.mouse().x(), 0);
  EXPECT_EQ(machine.mouse().y(), 349);
  EXPECT_TRUE(machine.mouse().take_program_move());
  EXPECT_FALSE(machine.mouse().take_program_move());
}

TEST_F(InputTest, StatusPollsAndReportsAClickOnce) {
  call(0);
  // Taken after the reset, so the one extra poll belongs to the status read.
  int polls = frontend.polls;
  machine.mouse().host_move(30, 40);
  machine.mouse().host_click(1);
  mouse::Regs r = call(3);
  EXPECT_EQ(frontend.polls, polls + 1);
  EXPECT_EQ(r.bx, 1);
  EXPECT_EQ(r.cx, 30);
  EXPECT_EQ(r.dx, 40);
  // The click was latched without host_buttons, so the first report uses it up, while a held
  // button below is reported on both reads.
  EXPECT_EQ(call(3).bx, 0);
  machine.mouse().host_buttons(2);  // held
  EXPECT_EQ(call(3).bx, 2);
  EXPECT_EQ(call(3).bx, 2);
}

TEST_F(InputTest, GraphicsPointerTakesHotSpotAndMasks) {
  uint16_t shape[32];
  // All 32 words differ, from 0 to 0x1F1F, so one stored in the wrong place would show.
  for (int i = 0; i < 32; ++i) shape[i] = static_cast<uint16_t>(i * 0x0101);
  call(9, static_cast<uint16_t>(-3), 5, 0, shape);
  EXPECT_EQ(machine.mouse().hot_x(), -3);
  EXPECT_EQ(machine.mouse().hot_y(), 5);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(machine.mouse().shape()[i], shape[i]);
}

TEST(MouseAbsent, EveryCallLeavesTheRegisters) {
  mach::Settings s;
  s.mouse = false;
  mach::Machine machine(s);
  for (uint16_t ax : {0, 1, 2, 3, 4, 7, 8, 9}) {
    SCOPED_TRACE(ax);
    // int33 returns before it reaches the driver. After service 0, ax still being 0 tells a
    // program that no mouse is there.
    mouse::Regs r = call(ax, 0x1111, 0x2222, 0x3333);
    EXPECT_EQ(r.ax, ax);
    EXPECT_EQ(r.bx, 0x1111);
    EXPECT_EQ(r.cx, 0x2222);
    EXPECT_EQ(r.dx, 0x3333);
  }
  call(1);
  call(1);
  EXPECT_FALSE(machine.mouse().visible());
}

// --- the pointer over the picture ------------------------------------------------

class PointerTest : public ::testing::Test {
 protected:
  PointerTest() : mouse(true) {
    frame.assign(640 * 350, 0);
    // Service 0 leaves the pointer hidden at (320, 175) with the full-screen range, so a test must
    // call show() before anything is drawn.
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    mouse.int33(ax, bx, cx, dx, nullptr);
  }
  void load(int hot_x, int hot_y, const uint16_t* shape) {
    uint16_t ax = 9, bx = static_cast<uint16_t>(hot_x), cx = static_cast<uint16_t>(hot_y), dx = 0;
    mouse.int33(ax, bx, cx, dx, shape);
  }
  void show() {
    uint16_t ax = 1, bx = 0, cx = 0, dx = 0;
    mouse.int33(ax, bx, cx, dx, nullptr);
  }
  void move(int x, int y) {
    uint16_t ax = 4, bx = 0, cx = static_cast<uint16_t>(x), dx = static_cast<uint16_t>(y);
    mouse.int33(ax, bx, cx, dx, nullptr);
  }
  // One byte per pixel, row after row, 640 to a row, the layout draw_pointer expects.
  uint8_t& at(int x, int y) { return frame[y * 640 + x]; }

  input::Mouse mouse;
  std::vector<uint8_t> frame;
};

TEST_F(PointerTest, AndThenXor) {
  // Row 0: the four mask combinations in columns 0..3.
  uint16_t shape[32];
  for (uint16_t& w : shape) w = 0xFFFF;  // screen masks keep everything
  for (int i = 16; i < 32; ++i) shape[i] = 0;
  // The top bit is the leftmost column: 0x3FFF starts with bits 0011 and the cursor word 0x5000
  // with 0101. Over colour 6 that gives 0, 0 ^ 15 = 15, 6, and 6 ^ 15 = 9.
  shape[0] = 0x3FFF;   // screen bits of columns 0, 1 clear
  shape[16] = 0x5000;  // cursor bits of columns 1 and 3
  load(0, 0, shape);
  move(100, 50);
  for (int x = 100; x < 116; ++x) at(x, 50) = 6;
  show();
  mouse.draw_pointer(frame.data());
  EXPECT_EQ(at(100, 50), 0);   // screen 0, cursor 0
  EXPECT_EQ(at(101, 50), 15);  // screen 0, cursor 1
  EXPECT_EQ(at(102, 50), 6);   // screen 1, cursor 0: unchanged
  EXPECT_EQ(at(103, 50), 9);   // screen 1, cursor 1: inverted
  EXPECT_EQ(at(104, 50), 6);
}

TEST_F(PointerTest, HiddenPointerIsNotDrawn) {
  uint16_t shape[32] = {};
  load(0, 0, shape);
  for (uint8_t& p : frame) p = 5;
  mouse.draw_pointer(frame.data());
  EXPECT_EQ(at(320, 175), 5);
  show();
  mouse.draw_pointer(frame.data());
  EXPECT_EQ(at(320, 175), 0);
  // The 16 x 16 image covers columns 320 to 335 and rows 175 to 190; the next two checks lie just
  // outside it.
  EXPECT_EQ(at(335, 190), 0);
  EXPECT_EQ(at(336, 175), 5);
  EXPECT_EQ(at(320, 191), 5);
}

TEST_F(PointerTest, HotSpotAndClippingAtTheEdges) {
  uint16_t shape[32] = {};  // all screen bits clear: a 16 x 16 black square
  load(4, 2, shape);
  for (uint8_t& p : frame) p = 5;
  show();
  move(1, 1);  // the image starts at (-3, -1)
  mouse.draw_pointer(frame.data());
  EXPECT_EQ(at(0, 0), 0);
  // The last visible pixel: columns run from -3 to 12 and rows from -1 to 14.
  EXPECT_EQ(at(12, 14), 0);
  EXPECT_EQ(at(13, 0), 5);
  EXPECT_EQ(at(0, 15), 5);
  for (uint8_t& p : frame) p = 5;
  // The image now starts at (635, 347). Its columns past 639 and rows past 349 must be skipped,
  // since the frame holds exactly 640 x 350 bytes.
  move(639, 349);  // at the bottom right only a corner shows
  mouse.draw_pointer(frame.data());
  EXPECT_EQ(at(635, 347), 0);
  EXPECT_EQ(at(639, 349), 0);
  EXPECT_EQ(at(634, 349), 5);
  EXPECT_EQ(at(639, 346), 5);
}

}  // namespace
