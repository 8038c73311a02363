// Outcome screens and the ends of the program.
#include <gtest/gtest.h>

#include <string>

#include "simpatch/location/location.h"
#include "tests/support/driver_rig.h"

namespace {

using driver_rig::blocks;
using driver_rig::contains;
using driver_rig::exit_code_of;
using driver_rig::FixtureDrive;
using driver_rig::Session;
using driver_rig::SessionOptions;

// Checks what the two ways out of the program show, free and leave behind. Apart from the
// product-name table, a case builds a Session, opens graphics where it needs a screen, sets the
// run-state globals and calls the code under test. finish_update and abort_update leave by
// throwing mach::ProgramExit, so they run inside exit_code_of, which yields the exit code and lets
// the case go on. Afterwards the cases look at the transcript, the globals and the free DOS
// memory.
std::vector<FixtureDrive> one_drive() {
  return {FixtureDrive{}};
}

// The whole value counts, not just its two product bits: 5 has bit 1 set and -1 has both, yet both
// get the "or" name used for 0.
TEST(Outcome, ProductNames) {
  const struct {
    int16_t products;
    const char* name;
  } cases[] = {
      {0, "Veltra3.0 or Korvix"},  {1, "Veltra3.0"},           {2, "Korvix"},
      {3, "Veltra3.0 and Korvix"}, {5, "Veltra3.0 or Korvix"}, {-1, "Veltra3.0 or Korvix"}};
  for (const auto& c : cases) {
    installed_products = c.products;
    EXPECT_STREQ(product_name(), c.name) << c.products;
  }
}

// Minutes are the whole quotient by 60 and never roll into hours: 3725 / 60 gives 62, remainder 5.
TEST(Outcome, ElapsedTimeHasNoHours) {
  const struct {
    int32_t seconds;
    const char* text;
  } cases[] = {
      {3725, "Elapsed time of update: 62 minutes, 5 seconds"},
      {59, "Elapsed time of update: 0 minutes, 59 seconds"},
      {0, "Elapsed time of update: 0 minutes, 0 seconds"},
      // Past 546 minutes the minutes keep counting.
      {32767, "Elapsed time of update: 546 minutes, 7 seconds"},
      {32768, "Elapsed time of update: 546 minutes, 8 seconds"},
      {40000, "Elapsed time of update: 666 minutes, 40 seconds"},
      {65536 + 61, "Elapsed time of update: 1093 minutes, 17 seconds"},
  };
  for (const auto& c : cases) {
    Session rig(one_drive());
    driver_rig::open_graphics();
    elapsed_seconds = c.seconds;
    show_elapsed_time();
    const draw::ScreenText* t = rig.text(c.text);
    ASSERT_NE(t, nullptr) << c.seconds;
    EXPECT_EQ(t->row, 12);
    EXPECT_EQ(t->kind, draw::TextKind::Boxed);
  }
}

TEST(Outcome, FinishedShowsProductAndTime) {
  Session rig(one_drive(), SessionOptions{.mouse = false, .script = "key x\n"});
  driver_rig::open_graphics();
  // The arrow's buffer is already taken here, so its size is added back. Adding 15 before dividing
  // by 16 rounds up to whole paragraphs: 17 bytes would count as 2.
  const uint16_t free_before_arrow = static_cast<uint16_t>(
      dos::largest_free_paragraphs() + (draw::image_size(0, 0, 11, 16) + 15) / 16);
  installed_products = 3;
  elapsed_seconds = 65;
  EXPECT_EQ(exit_code_of([] { finish_update(1); }), 0);
  const auto b = blocks(rig.transcript());
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(contains(b[0], "row -3 boxed 1 \"Update is finished.\"")) << b[0];
  EXPECT_TRUE(contains(b[0], "row 0 boxed 1 \"Type 'Veltra3.0 and Korvix' at the DOS prompt\""));
  EXPECT_TRUE(contains(b[0], "row 3 boxed 1 \"to run Veltra3.0 and Korvix.\""));
  EXPECT_TRUE(contains(b[0], "row 18 plain - \"                Press any key to \""));
  EXPECT_TRUE(contains(b[0], "row 18 boxed 1 \" Exit.\""));
  EXPECT_TRUE(contains(b[0], "row 12 boxed 1 \"Elapsed time of update: 1 minutes, 5 seconds\""));
  // Text screen again, the arrow's buffer given back.
  EXPECT_FALSE(draw::is_open());
  EXPECT_EQ(arrow_save, nullptr);
  EXPECT_EQ(dos::largest_free_paragraphs(), free_before_arrow);
  // finish_update sets the panel colour to black just before it closes graphics, so 0 remains.
  EXPECT_EQ(panel_colour, 0);
}

TEST(Outcome, UnsuccessfulEndsOnAClickAnywhere) {
  // The click lands in the top left corner, far from the message, because finish_update accepts a
  // click at any position.
  Session rig(one_drive(), SessionOptions{.script = "click 5 5\n"});
  driver_rig::open_graphics();
  installed_products = 1;
  elapsed_seconds = 100;
  EXPECT_EQ(exit_code_of([] { finish_update(0); }), 0);
  const auto b = blocks(rig.transcript());
  ASSERT_EQ(b.size(), 1u);
  EXPECT_TRUE(contains(b[0], "row 0 boxed 4 \"Update unsuccessful, press any key to exit.\""))
      << b[0];
  // The elapsed time is set to 100 seconds above, so its absence shows that the failure branch
  // skips it.
  EXPECT_FALSE(contains(b[0], "Elapsed"));
  EXPECT_FALSE(contains(b[0], " Exit."));
  EXPECT_TRUE(rig.front().script_used_up());
  EXPECT_TRUE(rig.front().stderr_text().empty()) << rig.front().stderr_text();
  EXPECT_FALSE(draw::is_open());
}

// abort_update gives dir_list back only while it is still held.
TEST(Outcome, AbortFreesDirListOnce) {
  for (const bool held : {true, false}) {
    Session rig(one_drive());
    driver_rig::open_graphics();
    const uint16_t unused = dos::largest_free_paragraphs();
    ASSERT_EQ(allocate_dir_list(), 1);
    char* block = dir_list;
    // Not held: the update gave the list back and its memory now belongs to
    // another buffer that the stale pointer happens to reach.
    dir_list_allocated = held ? 1 : 0;
    // Taken with the block still allocated: when the list is not held, abort_update must leave
    // this figure unchanged.
    const uint16_t before = dos::largest_free_paragraphs();
    EXPECT_EQ(exit_code_of([] { abort_update(); }), 0);
    EXPECT_EQ(dir_list_allocated, 0);
    EXPECT_EQ(dos::largest_free_paragraphs(), held ? unused : before) << held;
    if (held) {
      EXPECT_EQ(dir_list, nullptr);
    }
    // abort_update left this block alone, so the case frees it through its own copy of the
    // pointer.
    if (!held) dos::mem_free(block);
  }
}

TEST(Outcome, AbortFreesArrowSave) {
  Session rig(one_drive(), SessionOptions{.mouse = false, .script = ""});
  driver_rig::open_graphics();
  // Without a mouse the arrow needs a buffer; a null pointer here would leave the case nothing to
  // prove.
  ASSERT_NE(arrow_save, nullptr);
  const uint16_t before = dos::largest_free_paragraphs();
  EXPECT_EQ(exit_code_of([] { abort_update(); }), 0);
  EXPECT_EQ(arrow_save, nullptr);
  EXPECT_GT(dos::largest_free_paragraphs(), before);
  EXPECT_FALSE(draw::is_open());
}

// The text after a patching screen keeps its colour on the red box.
TEST(Outcome, AbortKeepsTextColour) {
  Session rig(one_drive());
  driver_rig::open_graphics();
  // 15 differs from the default 14, so a reset to the default would be noticed.
  text_colour = 15;
  bool white_text = false;
  // abort_update clears the screen after its 1000 ms delay, so the pixels have to be read during
  // that sleep.
  rig.front().on_sleep = [&](uint32_t ms) {
    if (ms != 1000) return;
    // The ranges stay inside the message box, whose edges are at 119 and 519 across and 165 and
    // 181 down.
    for (int y = 166; y < 181; ++y)
      for (int x = 120; x < 519; ++x)
        if (rig.pixel(x, y) == 15) white_text = true;
  };
  EXPECT_EQ(exit_code_of([] { abort_update(); }), 0);
  EXPECT_TRUE(white_text);
  EXPECT_EQ(button_colour, 4);
}

// Ends reached before graphics is open (or after it closed) still end.
TEST(Outcome, EndsWithoutGraphics) {
  {
    Session rig(one_drive());
    ASSERT_EQ(allocate_dir_list(), 1);
    EXPECT_EQ(exit_code_of([] { abort_update(); }), 0);
    EXPECT_EQ(dir_list_allocated, 0);
    EXPECT_EQ(dir_list, nullptr);
  }
  {
    Session rig(one_drive());
    // With graphics closed finish_update skips the key wait as well as the drawing, so no script
    // is needed and both results end alike.
    EXPECT_EQ(exit_code_of([] { finish_update(1); }), 0);
    EXPECT_EQ(exit_code_of([] { finish_update(0); }), 0);
    EXPECT_TRUE(rig.transcript().empty());
  }
}

}  // namespace
