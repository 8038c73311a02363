/*
 * Checks the pointer in both its forms, the mouse driver's and the arrow drawn on the screen when
 * there is no mouse, and the input loops built on it. Low-level tests cover showing, hiding, hit
 * testing and stepping between buttons; later ones feed scripted keys and clicks to
 * wait_key_or_click, poll_escape and choose_of_two. The pointer position ties these together:
 * stepping moves it onto a button, and Enter or a click then counts only if it lies inside one.
 * Hiding must restore the saved screen, so several tests compare whole planes before and after.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "machine/ega/adapter.h"
#include "machine/input/devices.h"
#include "machine/input/input.h"
#include "simpatch/screen/screen.h"
#include "tests/support/screen_rig.h"

using screen_rig::ScreenRig;

namespace {

// The three buttons share a row and have gaps between them, so a position belongs to one of them
// at most. The centres are where point_at puts the pointer.
const TextRect kFirst = {100, 200, 180, 216};  // centre (140, 208)
const TextRect kQuit = {200, 200, 280, 216};   // centre (240, 208)
const TextRect kThird = {300, 200, 380, 216};  // centre (340, 208)

// Something other than white under the buttons, so the arrow shows.
void paint_pattern() {
  // Fifteen stripes, 40 wide, in colours 0 to 14. Colour 15 is left out because the arrow is drawn
  // in it.
  for (int i = 0; i < 15; ++i) {
    draw::set_fill_style(draw::kSolidFill, i);
    draw::bar(40 * i, 150, 40 * i + 39, 260);
  }
}

// The calls must do nothing harmful without a driver, as shared code makes them either way.
TEST(MouseInterface, WithoutADriverNothingAnswers) {
  ScreenRig s(false);
  EXPECT_EQ(mouse_present, 0);
  show_mouse();
  move_mouse(10, 10);
  EXPECT_EQ(read_mouse_buttons(), 0);
  EXPECT_FALSE(s.machine().mouse().visible());
}

TEST(MouseInterface, WithADriver) {
  ScreenRig s(true);
  EXPECT_EQ(mouse_present, -1);
  EXPECT_FALSE(s.machine().mouse().visible());  // hidden after the reset
  show_mouse();
  EXPECT_TRUE(s.machine().mouse().visible());
  hide_mouse();
  EXPECT_FALSE(s.machine().mouse().visible());
  move_mouse(123, 45);
  EXPECT_EQ(read_mouse_x(), 123);
  EXPECT_EQ(read_mouse_y(), 45);
  // Button bits as the driver gives them: 1 is left, 2 is right.
  s.machine().mouse().host_buttons(2);
  EXPECT_EQ(read_mouse_buttons(), 2);
}

TEST(MouseInterface, LimitWidensTheRange) {
  ScreenRig s(true);
  s.machine().mouse().host_move(1000, 900);
  EXPECT_EQ(read_mouse_x(), 639);
  // Raises the upper limits from the screen's size to 1280 by 960. The first move then lands at
  // (1000, 900) unclamped, and the second is held at the new limits.
  limit_mouse();
  s.machine().mouse().host_move(1000, 900);
  EXPECT_EQ(read_mouse_x(), 1000);
  EXPECT_EQ(read_mouse_y(), 900);
  s.machine().mouse().host_move(2000, 2000);
  EXPECT_EQ(read_mouse_x(), 1280);
  EXPECT_EQ(read_mouse_y(), 960);
}

struct HitCase {
  int x, y, click, hit;
};

class PointerInRect : public ::testing::TestWithParam<std::tuple<bool, HitCase>> {};

TEST_P(PointerInRect, StrictInsideAndOnlyALeftClick) {
  auto [mouse, c] = GetParam();
  ScreenRig s(mouse);
  const TextRect r = {100, 50, 200, 80};
  if (mouse) {
    s.machine().mouse().host_move(c.x, c.y);
    // Inside the rectangle on purpose: if the hit test read these with a mouse present, the cases
    // on the edge and outside would wrongly hit.
    pointer_x = 150;  // the drawn arrow's position does not count with a mouse
    pointer_y = 65;
  } else {
    pointer_x = static_cast<int16_t>(c.x);
    pointer_y = static_cast<int16_t>(c.y);
  }
  EXPECT_EQ(pointer_in_rect(r, static_cast<int16_t>(c.click)), c.hit);
}

// The edges themselves miss: 100 and 200 do not hit while 101 and 199 do. click has to be exactly
// 1, so 3, both buttons together, fails as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointerInRect,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(HitCase{150, 65, 1, 1}, HitCase{101, 51, 1, 1},
                                         HitCase{199, 79, 1, 1}, HitCase{100, 65, 1, 0},
                                         HitCase{200, 65, 1, 0}, HitCase{150, 50, 1, 0},
                                         HitCase{150, 80, 1, 0}, HitCase{10, 10, 1, 0},
                                         HitCase{150, 65, 2, 0}, HitCase{150, 65, 3, 0},
                                         HitCase{150, 65, 0, 0})));

struct StepCase {
  int current, direction, count, result;
  bool moves;
};

class StepSelection : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepSelection, NewIndexAndPointer) {
  const StepCase& c = GetParam();
  ScreenRig s(true);
  TextRect r[5];
  // Rectangle i is centred on x = 35 + 100 * i and y = 110. Indexes count from 1, hence the result
  // - 1 below.
  for (int i = 0; i < 5; ++i)
    r[i] = {static_cast<int16_t>(10 + 100 * i), 100, static_cast<int16_t>(60 + 100 * i), 120};
  // Outside all five rectangles, so an unmoved pointer can be told from a moved one.
  move_mouse(5, 5);
  int16_t got = step_selection(static_cast<int16_t>(c.current), static_cast<int16_t>(c.direction),
                               static_cast<int16_t>(c.count), r[0], r[1], r[2], r[3], r[4]);
  EXPECT_EQ(got, c.result);
  if (c.moves) {
    EXPECT_EQ(read_mouse_x(), 35 + 100 * (c.result - 1));
    EXPECT_EQ(read_mouse_y(), 110);
    EXPECT_TRUE(s.machine().mouse().visible());
  } else {
    EXPECT_EQ(read_mouse_x(), 5);
    EXPECT_EQ(read_mouse_y(), 5);
    EXPECT_FALSE(s.machine().mouse().visible());
  }
}

// Direction 0 goes back, 1 goes forward and 2 stays. With a count of 3, going back from 1 wraps to
// 3 and going forward from 3 wraps to 1. The pointer moves whenever the result is 1 to 5, even
// above the count, as with 4 of 3; results 0, 6 and the negative ones leave it alone.
INSTANTIATE_TEST_SUITE_P(Cases, StepSelection,
                         ::testing::Values(StepCase{1, 0, 3, 3, true}, StepCase{3, 1, 3, 1, true},
                                           StepCase{2, 2, 3, 2, true}, StepCase{0, 0, 3, 0, false},
                                           StepCase{2, 0, 3, 1, true}, StepCase{2, 1, 3, 3, true},
                                           StepCase{5, 1, 5, 1, true}, StepCase{1, 0, 5, 5, true},
                                           // Compared unsigned: -1 is above every count.
                                           StepCase{-1, 1, 3, -1, false},
                                           StepCase{-1, 0, 3, -2, false},
                                           StepCase{4, 1, 3, 4, true},
                                           StepCase{6, 2, 5, 6, false}));

TEST(DrawnArrow, HidePointerRestoresTheScreenByteForByte) {
  ScreenRig s(false);
  paint_pattern();
  auto before = s.machine().ega().planes();
  point_at(kQuit, 1);
  EXPECT_EQ(pointer_x, 240);
  EXPECT_EQ(pointer_y, 208);
  // The pointer is at (240, 208) and the picture's tip lies one right and one down of its corner.
  EXPECT_EQ(s.pixel(241, 209), 15);  // the tip
  EXPECT_EQ(s.pixel(246, 219), 15);
  EXPECT_NE(s.machine().ega().planes(), before);
  hide_pointer();
  EXPECT_EQ(s.machine().ega().planes(), before);
}

TEST(DrawnArrow, StepMovesTheArrowToTheNextButton) {
  ScreenRig s(false);
  paint_pattern();
  auto before = s.machine().ega().planes();
  point_at(kFirst, 1);
  // The old arrow is taken away before the step draws the new one. The save buffer holds the
  // screen under one arrow, so a second drawing first would lose what was under the first.
  hide_pointer();
  EXPECT_EQ(step_selection(1, 1, 3, kFirst, kQuit, kThird, kQuit, kQuit), 2);
  EXPECT_EQ(s.pixel(241, 209), 15);
  EXPECT_NE(s.pixel(141, 209), 15);
  EXPECT_EQ(pointer_in_rect(kQuit, 1), 1);
  hide_pointer();
  EXPECT_EQ(s.machine().ega().planes(), before);
}

TEST(DrawnArrow, WithoutASaveBufferTheArrowIsDrawnAndLeft) {
  ScreenRig s(false);
  dos::mem_free(arrow_save);
  // The null pointer is what marks the buffer as absent; after the free the old address must not
  // be used again. Without saved pixels the hide has nothing to put back, and the arrow stays.
  arrow_save = nullptr;
  point_at(kQuit, 1);
  EXPECT_EQ(s.pixel(241, 209), 15);
  hide_pointer();
  EXPECT_EQ(s.pixel(241, 209), 15);
}

// A hide with nothing shown changes nothing: before any point_at the save
// buffer holds no picture, and after a hide it holds a stale one.
TEST(PointerBalance, DrawnArrowHideWithNothingShownLeavesTheScreen) {
  ScreenRig s(false);
  paint_pattern();
  auto before = s.machine().ega().planes();
  hide_pointer();
  EXPECT_EQ(s.machine().ega().planes(), before);
  point_at(kQuit, 1);
  hide_pointer();
  fill_message_band();  // the screen changes where the arrow was
  auto changed = s.machine().ega().planes();
  hide_pointer();
  EXPECT_EQ(s.machine().ega().planes(), changed);
}

// With a mouse a second hide must not push the driver's counter below zero:
// the next point_at would then leave the pointer invisible.
TEST(PointerBalance, MousePointerShowsAgainAfterADoubleHide) {
  ScreenRig s(true);
  point_at(kQuit, 1);
  EXPECT_TRUE(s.machine().mouse().visible());
  hide_pointer();
  hide_pointer();
  EXPECT_FALSE(s.machine().mouse().visible());
  point_at(kFirst, 1);
  EXPECT_TRUE(s.machine().mouse().visible());
}

TEST(MousePointer, PointAtMovesOnlyWhenAsked) {
  ScreenRig s(true);
  auto before = s.machine().ega().planes();
  move_mouse(7, 9);
  // With 0 the pointer is shown where it is; with 1 it first moves to the centre of the rectangle.
  point_at(kThird, 0);
  EXPECT_EQ(read_mouse_x(), 7);
  EXPECT_TRUE(s.machine().mouse().visible());
  hide_pointer();
  EXPECT_FALSE(s.machine().mouse().visible());
  point_at(kThird, 1);
  EXPECT_EQ(read_mouse_x(), 340);
  EXPECT_EQ(read_mouse_y(), 208);
  hide_pointer();
  EXPECT_EQ(s.machine().ega().planes(), before);  // the driver's pointer is not in memory
}

TEST(WaitKeyOrClick, KeyGivesStateZeroAndItsCode) {
  ScreenRig s(false, "key Tab\nkey Up\n");
  int16_t key = -1;
  EXPECT_EQ(wait_key_or_click(&key), 0);
  EXPECT_EQ(key, 9);
  EXPECT_EQ(wait_key_or_click(&key), 0);
  // An extended key arrives as two codes, 0 and then the scan code. The wait takes only the 0, so
  // a caller that gets 0 must read once more or the 72 will be taken for the next key.
  EXPECT_EQ(key, 0);
  EXPECT_EQ(kbd::read_key(), 72);  // the caller reads the scan code
}

TEST(WaitKeyOrClick, ClickGivesStateOneAndKeyOne) {
  ScreenRig s(true, "click 50 60\n");
  int16_t key = -1;
  EXPECT_EQ(wait_key_or_click(&key), 1);
  // For a button the key is set to 1 as a filler; the state tells whether it is a key code at all.
  EXPECT_EQ(key, 1);
  EXPECT_EQ(read_mouse_x(), 50);
}

TEST(WaitKeyOrClick, KeyWithTheRightButtonHeldStaysUnread) {
  ScreenRig s(true);
  s.machine().mouse().host_buttons(2);
  s.machine().keyboard().push('x', 45);
  int16_t key = -1;
  // A button held down wins over a waiting key: the state is the button's value 2 and the key
  // stays in the buffer.
  EXPECT_EQ(wait_key_or_click(&key), 2);
  EXPECT_EQ(key, 1);
  ASSERT_TRUE(kbd::key_waiting());
  EXPECT_EQ(kbd::read_key(), 'x');
}

// A front end that does one given thing at each wait for input (an idle)
// and counts the polls between.
class StepFrontend : public mach::Frontend {
 public:
  using Step = std::function<void(mach::Machine&)>;
  StepFrontend(mach::Machine& m, std::vector<Step> steps) : m_(m), steps_(std::move(steps)) {}
  bool open_screen(std::string&) override { return true; }
  void close_screen() override {}
  void idle() override {
    // Noted before the step runs, so it tells how many polls came before this wait.
    polls_at_idle.push_back(polls);
    // Running out of steps would otherwise hang the test; so would the endless polling that poll()
    // cuts off below.
    if (idles == steps_.size()) throw std::runtime_error("still waiting after the last step");
    steps_[idles++](m_);
  }
  void poll() override {
    if (++polls > 100000) throw std::runtime_error("spinning without waiting for input");
    if (on_poll) on_poll(m_, polls);
  }
  // Moves the machine's own clock forward, so waits take no real time.
  void sleep_ms(uint32_t ms) override { m_.advance_ms(ms); }
  void tone(uint32_t) override {}
  void text_out(std::string_view) override {}
  size_t idles = 0;
  int polls = 0;
  std::vector<int> polls_at_idle;
  // Called after the count goes up, so it sees 1 at the first poll.
  std::function<void(mach::Machine&, int)> on_poll;

 private:
  mach::Machine& m_;
  std::vector<Step> steps_;
};

StepFrontend::Step push_key(uint8_t ascii, uint8_t scan) {
  // Captures by value, because the step runs long after this function has returned.
  return [=](mach::Machine& m) { m.keyboard().push(ascii, scan); };
}

TEST(WaitKeyOrClick, HeldLeftButtonMustBeReleasedFirst) {
  mach::Machine machine(screen_rig::settings(true));
  StepFrontend frontend(machine, {push_key('k', 37)});
  frontend.on_poll = [](mach::Machine& m, int polls) {
    // The release comes from a poll and not from a step, because the loop that waits for it must
    // end before any idle is reached.
    if (polls == 3) m.mouse().host_buttons(0);
  };
  machine.attach(&frontend);
  reset_run_state();
  init_mouse();
  // Pressed before the call starts, as if held over from an earlier click.
  machine.mouse().host_buttons(1);
  int16_t key = -1;
  EXPECT_EQ(wait_key_or_click(&key), 0);  // the held button is not a click
  EXPECT_EQ(key, 'k');
  ASSERT_EQ(frontend.polls_at_idle.size(), 1u);
  EXPECT_GE(frontend.polls_at_idle[0], 3);  // released before the wait for input
}

TEST(ChooseOfTwo, KeyWhileTheRightButtonIsHeldIsDroppedAtTheNextWait) {
  mach::Machine machine(screen_rig::settings(true));
  StepFrontend frontend(machine, {
                                     push_key(13, 28),  // Enter, with the right button down
                                     [](mach::Machine& m) {
                                       m.mouse().host_buttons(0);
                                       m.keyboard().push(9, 15);  // Tab: to quit
                                     },
                                     push_key(9, 15),   // Tab: to third
                                     push_key(13, 28),  // Enter on third
                                 });
  machine.attach(&frontend);
  reset_run_state();
  init_mouse();
  // With the right button down the first Enter gives state 2 and stays unread. The next wait drops
  // it, so only the two Tabs, first to quit and then to third, and the last Enter count.
  machine.mouse().host_buttons(2);
  // Had the first Enter been kept, it would choose the first button (0).
  EXPECT_EQ(choose_of_two(kFirst, kQuit, kThird, 3), 1);
  // One idle for each of the four steps, so none was skipped and no extra wait was made.
  EXPECT_EQ(frontend.idles, 4u);
}

TEST(PollEscape, ReadsOneCodePerCall) {
  ScreenRig s(false);
  pointer_x = 140;
  pointer_y = 208;
  s.machine().keyboard().push(0, 72);  // Up: 0, then 72
  // The 0 is taken as a whole code and the 72 is left for the next call. Neither is Esc or Enter,
  // so both give 0 although the pointer is inside the rectangle.
  EXPECT_EQ(poll_escape(kFirst), 0);
  EXPECT_TRUE(kbd::key_waiting());
  EXPECT_EQ(poll_escape(kFirst), 0);
  EXPECT_FALSE(kbd::key_waiting());
  EXPECT_EQ(poll_escape(kFirst), 0);  // nothing waiting: no wait either
}

struct EscapeCase {
  const char* name;
  int ascii, scan;
  bool inside;
  int result;
};

class PollEscapeKeys : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(PollEscapeKeys, Result) {
  const EscapeCase& c = GetParam();
  ScreenRig s(false);
  // Only Enter depends on the position; Esc gives 1 from anywhere.
  pointer_x = c.inside ? 140 : 10;
  pointer_y = 208;
  s.machine().keyboard().push(static_cast<uint8_t>(c.ascii), static_cast<uint8_t>(c.scan));
  EXPECT_EQ(poll_escape(kFirst), c.result);
  EXPECT_FALSE(kbd::key_waiting());
}

INSTANTIATE_TEST_SUITE_P(Cases, PollEscapeKeys,
                         ::testing::Values(EscapeCase{"Esc", 27, 1, false, 1},
                                           EscapeCase{"EnterInside", 13, 28, true, 1},
                                           EscapeCase{"EnterOutside", 13, 28, false, 0},
                                           EscapeCase{"Letter", 'q', 16, true, 0}),
                         [](const ::testing::TestParamInfo<EscapeCase>& info) {
                           return info.param.name;
                         });

TEST(PollEscape, LeftClickOnTheRectangle) {
  ScreenRig s(true);
  s.machine().mouse().host_move(140, 208);
  s.machine().mouse().host_click(1);
  EXPECT_EQ(poll_escape(kFirst), 1);
  s.machine().mouse().host_move(10, 10);
  s.machine().mouse().host_click(1);
  EXPECT_EQ(poll_escape(kFirst), 0);
  s.machine().mouse().host_move(140, 208);
  s.machine().mouse().host_click(2);
  EXPECT_EQ(poll_escape(kFirst), 0);
}

// choose_of_two: the result, or -1 when the quit button ended the program.
struct ChooseCase {
  std::string name;
  bool mouse;
  const char* script;
  int count;
  int result;
};

// The same keys with and without a mouse; clicks only with one.
std::vector<ChooseCase> choose_cases() {
  struct Keys {
    const char* name;
    const char* script;
    int count;
    int with_mouse, without_mouse;
  };
  // Selection starts on the first button and steps through first, quit and third. Enter acts on
  // the button under the pointer, not on the index, which explains the two result columns: after
  // Tab and Esc the mouse pointer is still on quit, while the drawn arrow is back on first. In the
  // letter case the index stays 2, so the next Tab reaches 3 and Enter gives 1.
  const Keys keys[] = {
      {"Enter", "key Enter\n", 3, 0, 0},
      {"TabToQuit", "key Tab\nkey Enter\n", 3, -1, -1},
      {"TabTabToThird", "key Tab\nkey Tab\nkey Enter\n", 3, 1, 1},
      {"TabThriceBackToFirst", "key Tab\nkey Tab\nkey Tab\nkey Enter\n", 3, 0, 0},
      {"ShiftTabToThird", "key Shift-Tab\nkey Enter\n", 3, 1, 1},
      {"UpToThird", "key Up\nkey Enter\n", 3, 1, 1},
      {"RightToThird", "key Right\nkey Enter\n", 3, 1, 1},
      {"ShiftTabTwiceToQuit", "key Shift-Tab\nkey Shift-Tab\nkey Enter\n", 3, -1, -1},
      {"DownToQuit", "key Down\nkey Enter\n", 3, -1, -1},
      {"LeftLeftToThird", "key Left\nkey Left\nkey Enter\n", 3, 1, 1},
      {"CountTwoWrapsToFirst", "key Tab\nkey Tab\nkey Enter\n", 2, 0, 0},
      // A key with no role: the drawn arrow goes back to the first button;
      // the mouse pointer stays where it is (on quit).
      {"EscAfterTab", "key Tab\nkey Esc\nkey Enter\n", 3, -1, 0},
      {"OtherScanCodeAfterTab", "key Tab\nkey F1\nkey Enter\n", 3, -1, 0},
      // ...while the selection index stays where it was.
      {"LetterKeepsTheIndex", "key Tab\nkey a\nkey Tab\nkey Enter\n", 3, 1, 1},
  };
  std::vector<ChooseCase> cases;
  for (const Keys& k : keys) {
    // The prefix keeps the names unique, as the test framework requires of names in one suite.
    cases.push_back({std::string("Mouse_") + k.name, true, k.script, k.count, k.with_mouse});
    cases.push_back({std::string("NoMouse_") + k.name, false, k.script, k.count, k.without_mouse});
  }
  // Misses come first in a script and a sure hit follows, so the call still ends. x = 180 is the
  // right edge of the first button and does not count as inside.
  const ChooseCase clicks[] = {
      {"ClickFirst", true, "click 140 208\n", 3, 0},
      {"ClickQuit", true, "click 240 208\n", 3, -1},
      {"ClickThird", true, "click 340 208\n", 3, 1},
      {"ClickOnTheEdgeMisses", true, "click 180 208\nclick 340 208\n", 3, 1},
      {"RightClickNeverHits", true, "click 240 208 right\nclick 340 208\n", 3, 1},
      {"EnterOutsideChoosesNothing", true, "move 10 10\nkey Enter\nclick 340 208\n", 3, 1},
  };
  for (const ChooseCase& c : clicks) cases.push_back(c);
  return cases;
}

class ChooseOfTwo : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChooseOfTwo, Result) {
  const ChooseCase& c = GetParam();
  ScreenRig s(c.mouse, c.script);
  paint_pattern();
  auto before = s.machine().ega().planes();
  // With two buttons the third rectangle is not reachable by keys, so the quit one fills the
  // place.
  TextRect third = c.count == 3 ? kThird : kQuit;
  int got;
  try {
    got = choose_of_two(kFirst, kQuit, third, static_cast<int16_t>(c.count));
  } catch (const mach::ProgramExit& e) {
    // Choosing quit ends the program by an exception carrying exit code 0, which is turned into
    // the -1 of the case table.
    EXPECT_EQ(e.code, 0);
    got = -1;
  }
  EXPECT_EQ(got, c.result);
  // Checked only after a normal return, when the caller goes on using the screen and expects no
  // pointer on it.
  if (got >= 0) {
    EXPECT_EQ(s.machine().ega().planes(), before);  // no arrow left behind
    EXPECT_FALSE(s.machine().mouse().visible());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChooseOfTwo, ::testing::ValuesIn(choose_cases()),
                         [](const ::testing::TestParamInfo<ChooseCase>& info) {
                           return info.param.name;
                         });

TEST(ChooseOfTwo, KeysTypedAheadAreDropped) {
  ScreenRig s(false, "key Enter\n");
  // Were this Tab kept, the scripted Enter would fall on quit and end the program instead of
  // giving 0.
  s.machine().keyboard().push(9, 15);  // a Tab before the prompt shows
  EXPECT_EQ(choose_of_two(kFirst, kQuit, kThird, 3), 0);
}

TEST(Beep, FourHundredFortyHertzForHalfASecond) {
  ScreenRig s;
  uint64_t t = s.machine().now_ms();
  beep();
  const auto& tones = s.rig.tones();
  // Two events are recorded, the start of the tone and a frequency of 0 that turns it off. Their
  // times come from the machine's clock, so the half second is exact.
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].hz, 440u);
  EXPECT_EQ(tones[0].at_ms, t);
  EXPECT_EQ(tones[1].hz, 0u);
  EXPECT_EQ(tones[1].at_ms, t + 500);
}

}  // namespace
