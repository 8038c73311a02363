// The window front end on SDL's display-less video driver: host events are
// handed over as the pump would hand them.
#ifdef SIMPATCH_HAVE_WINDOW

#include "machine/host/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "machine/console/console.h"
#include "machine/dos/dos_machine.h"
#include "machine/draw/draw.h"
#include "machine/input/devices.h"
#include "machine/input/input.h"
#include "tests/support/testsupport.h"

namespace {

using testsupport::TempDir;

// Checks the arithmetic of fit(): the largest rectangle in proportion, centred, with the spare
// pixels split between both sides.
TEST(FrameRect, FitsTheFrameShapeCentred) {
  struct Case {
    int area_w, area_h;
    bool square;
    host::FrameRect want;
  };
  // For 1280 x 1024, 1280 * 480 is less than 1024 * 640, so the width decides: h is 1280 * 480 /
  // 640 = 960, and the 64 spare lines put y at 32. For 2000 x 480 the height decides: w is 640 and
  // x is (2000 - 640) / 2 = 680. With square pixels, 640 x 480 leaves 130 lines over, hence y 65.
  const Case cases[] = {
      {640, 480, false, {0, 0, 640, 480}},     {1280, 960, false, {0, 0, 1280, 960}},
      {1280, 1024, false, {0, 32, 1280, 960}}, {2000, 480, false, {680, 0, 640, 480}},
      {640, 350, true, {0, 0, 640, 350}},      {640, 480, true, {0, 65, 640, 350}},
  };
  for (const Case& c : cases) {
    host::FrameRect r = host::FrameRect::fit(c.area_w, c.area_h, c.square);
    EXPECT_EQ(r.x, c.want.x) << c.area_w << "x" << c.area_h;
    EXPECT_EQ(r.y, c.want.y) << c.area_w << "x" << c.area_h;
    EXPECT_EQ(r.w, c.want.w) << c.area_w << "x" << c.area_h;
    EXPECT_EQ(r.h, c.want.h) << c.area_w << "x" << c.area_h;
  }
}

// A program move puts the host pointer on a pixel that maps back to the
// same frame pixel, at every scale of at least one.
TEST(FrameRect, AreaPixelOfAFramePixelMapsBack) {
  // The areas give exact and uneven scales. 1000 x 777 becomes 1000 x 750 at y 13, where a frame
  // line is 750 / 350 pixels high, so lines differ in height and rounding matters. The last area
  // is one to one, the smallest scale at which every frame pixel still has an area pixel of its
  // own.
  for (host::FrameRect r :
       {host::FrameRect::fit(640, 480, false), host::FrameRect::fit(1000, 777, false),
        host::FrameRect::fit(1920, 1080, false), host::FrameRect::fit(640, 350, true)}) {
    for (int y = 0; y < 350; ++y) {
      for (int x = 0; x < 640; ++x) {
        int ax, ay, bx, by;
        r.to_area(x, y, ax, ay);
        r.to_frame(ax, ay, bx, by);
        // ASSERT ends the test at the first mismatch; with EXPECT a rounding mistake could report
        // up to 224000 pixels for one rectangle.
        ASSERT_EQ(bx, x) << r.w << "x" << r.h << " at " << x << "," << y;
        ASSERT_EQ(by, y) << r.w << "x" << r.h << " at " << x << "," << y;
      }
    }
  }
  // The rectangle is 1280 x 960 at y 32, so there are borders above and below the frame and none
  // at the sides.
  host::FrameRect r = host::FrameRect::fit(1280, 1024, false);
  int x, y;
  // Before clamping, y is (10 - 32) * 350 / 960 = -8 and x is -5 * 640 / 1280 = -2; both become 0.
  r.to_frame(-5, 10, x, y);  // the border above and left
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  r.to_frame(5000, 5000, x, y);
  EXPECT_EQ(x, 639);
  EXPECT_EQ(y, 349);
}

// Builds a key press as SDL would report it. The key symbol is looked up in the key map in force
// at the moment of the call, so tests that depend on it open the screen first. The zeroed event
// leaves the remaining fields, such as the repeat count, at 0.
SDL_Event key_event(SDL_Scancode code, uint16_t mod = KMOD_NONE) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  e.key.keysym.mod = mod;
  return e;
}

// Text typed by the user, which SDL reports apart from the key press. The event holds a fixed
// array, so a longer string is cut to fit and still ends in a zero.
SDL_Event text_event(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, text, sizeof e.text.text);
  return e;
}

// Gives each test a machine with a window attached. Nothing exists until the test calls start(),
// because the tests differ in disks and mouse; machine_ and window_ must not be used before that.
// Most calls go straight to the window, the rest through the DOS-side libraries as a program would
// make them.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a value that is already in the environment. A test that needs
    // SDL's own choice removes the variable later with ScopedEnv.
    setenv("SDL_VIDEODRIVER", "dummy", 0);  // SDL_VIDEODRIVER=x11 runs them on a display
    setenv("SDL_AUDIODRIVER", "dummy", 0);
  }

  // A machine with floppy A holding `a_disks` disks and B `b_disks`.
  void start(int a_disks = 2, int b_disks = 0, bool mouse = true) {
    mach::Settings s;
    s.mouse = mouse;
    // With 0 disks the drive is left out of the settings altogether, which differs from a drive
    // with its disk taken out.
    auto floppy = [&](char letter, int disks) {
      if (disks == 0) return;
      mach::DriveSetting d;
      d.letter = letter;
      d.kind = mach::DriveKind::Floppy;
      for (int i = 0; i < disks; ++i) {
        // Disks are folders numbered from 1: two disks in A become the folders A1 and A2.
        d.folders.push_back(dir_ / std::string(1, letter).append(std::to_string(i + 1)));
        testsupport::make_dirs(d.folders.back());
      }
      s.drives.push_back(d);
    };
    floppy('A', a_disks);
    floppy('B', b_disks);
    options_.settings = s;
    options_.capture_dir = dir_ / "capture";
    options_.quiet = true;
    // The machine comes first because the window keeps a reference to it; attach() then gives the
    // machine the window as its front end. To call start() again in one test, call TearDown()
    // before it, or the old window would be left referring to a destroyed machine.
    machine_.emplace(s);
    window_.emplace(*machine_, options_);
    machine_->attach(&*window_);
  }

  // Opens the screen the way a program does, through the drawing library. A failed ASSERT here
  // leaves this helper but not the test that called it, so that test runs on with the failure
  // recorded.
  void open_graphics() {
    int driver = draw::kEga, mode = draw::kEgaHi;
    draw::open(&driver, &mode, "");
    ASSERT_EQ(draw::result(), draw::kOk);
  }

  // Empties the keyboard buffer and returns its codes in order; a negative code marks the end. An
  // extended key takes two entries, 0 and then its number, so Shift-Tab comes out as 0, 15.
  std::vector<int> drain() {
    std::vector<int> codes;
    for (int c; (c = machine_->keyboard().pop_code()) >= 0;) codes.push_back(c);
    return codes;
  }

  // The window goes first because it refers to the machine. Resetting an empty optional does
  // nothing, so a test may call this itself before the framework does.
  void TearDown() override {
    window_.reset();
    machine_.reset();
  }

  // Declared first and so destroyed last, after whatever may still use its folders.
  TempDir dir_;
  // The window copies these when it is built: a change after start() does not reach window_.
  host::Options options_;
  std::optional<mach::Machine> machine_;
  std::optional<host::Window> window_;
};

TEST_F(WindowTest, HostKeysBecomeDosCodes) {
  start();
  open_graphics();  // the key map comes with the video
  struct Case {
    const char* name;
    SDL_Scancode code;
    uint16_t mod;
    std::vector<int> want;
  };
  // Ctrl-Q and Alt-W both carry the number 17; the leading 0 is what tells the extended key from
  // the control character.
  const Case cases[] = {
      {"Enter", SDL_SCANCODE_RETURN, KMOD_NONE, {13}},
      {"keypad Enter", SDL_SCANCODE_KP_ENTER, KMOD_NONE, {13}},
      {"Tab", SDL_SCANCODE_TAB, KMOD_NONE, {9}},
      {"Shift-Tab", SDL_SCANCODE_TAB, KMOD_LSHIFT, {0, 15}},
      {"Esc", SDL_SCANCODE_ESCAPE, KMOD_NONE, {27}},
      {"Backspace", SDL_SCANCODE_BACKSPACE, KMOD_NONE, {8}},
      {"Up", SDL_SCANCODE_UP, KMOD_NONE, {0, 72}},
      {"Down", SDL_SCANCODE_DOWN, KMOD_NONE, {0, 80}},
      {"Left", SDL_SCANCODE_LEFT, KMOD_NONE, {0, 75}},
      {"Right", SDL_SCANCODE_RIGHT, KMOD_NONE, {0, 77}},
      {"Home", SDL_SCANCODE_HOME, KMOD_NONE, {0, 71}},
      {"End", SDL_SCANCODE_END, KMOD_NONE, {0, 79}},
      {"Delete", SDL_SCANCODE_DELETE, KMOD_NONE, {0, 83}},
      {"F1", SDL_SCANCODE_F1, KMOD_NONE, {0, 59}},
      {"F10", SDL_SCANCODE_F10, KMOD_NONE, {0, 68}},
      {"Shift-F1", SDL_SCANCODE_F1, KMOD_LSHIFT, {0, 84}},
      {"Ctrl-F2", SDL_SCANCODE_F2, KMOD_LCTRL, {0, 95}},
      {"Alt-F10", SDL_SCANCODE_F10, KMOD_LALT, {0, 113}},
      {"keypad 8 without Num Lock", SDL_SCANCODE_KP_8, KMOD_NONE, {0, 72}},
      {"Ctrl-Q", SDL_SCANCODE_Q, KMOD_LCTRL, {17}},
      {"Alt-W", SDL_SCANCODE_W, KMOD_LALT, {0, 17}},
      {"a letter alone types nothing until its text", SDL_SCANCODE_A, KMOD_NONE, {}},
  };
  for (const Case& c : cases) {
    // Draining after each key keeps a wrong code from spilling over into the next case.
    window_->handle(key_event(c.code, c.mod));
    EXPECT_EQ(drain(), c.want) << c.name;
  }
  // Characters come as text, each with its own key.
  window_->handle(text_event("C:\\x"));
  EXPECT_EQ(drain(), (std::vector<int>{'C', ':', '\\', 'x'}));
}

TEST_F(WindowTest, CtrlAndAltKeysDoNotAlsoTypeTheirCharacter) {
  start();
  open_graphics();
  window_->handle(key_event(SDL_SCANCODE_W, KMOD_LALT));
  window_->handle(text_event("w"));
  window_->handle(key_event(SDL_SCANCODE_Q, KMOD_LCTRL));
  window_->handle(text_event("q"));
  // A plain key has to end the suppression that Ctrl-Q began; if it lasted, the text "b" would be
  // lost too.
  window_->handle(key_event(SDL_SCANCODE_B));
  window_->handle(text_event("b"));
  EXPECT_EQ(drain(), (std::vector<int>{0, 17, 17, 'b'}));
}

TEST_F(WindowTest, CtrlBreakCtrlCAndClosingAreCtrlBreak) {
  start();
  open_graphics();
  input::Keyboard& keys = machine_->keyboard();
  std::vector<SDL_Event> events = {key_event(SDL_SCANCODE_PAUSE, KMOD_LCTRL),
                                   key_event(SDL_SCANCODE_C, KMOD_RCTRL)};
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  events.push_back(quit);
  for (const SDL_Event& e : events) {
    // A key is put in the buffer first, so that finding it empty afterwards proves the break
    // discarded something.
    keys.push(13, 0x1C);
    window_->handle(e);
    EXPECT_TRUE(keys.break_pending()) << e.type;
    EXPECT_FALSE(keys.has_key()) << "the break empties the buffer";
    // Without this the next event would find the break still pending, and its check would pass
    // whatever it did.
    keys.clear_break();
  }
}

// While the program is busy (a child runs) it takes no break: the first
// request waits for it, a second one a while later ends the child.
TEST_F(WindowTest, WhileBusyASecondRequestToStopEndsTheChild) {
  start();
  open_graphics();
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // Counted from here, because opening the screen may already have presented frames.
  const uint64_t before = window_->presents();
  draw::bar(0, 0, 20, 20);
  EXPECT_FALSE(window_->busy());
  EXPECT_EQ(window_->presents(), before + 1) << "a busy program's frame is shown";
  window_->handle(quit);
  EXPECT_TRUE(machine_->keyboard().break_pending());
  EXPECT_FALSE(window_->busy());
  window_->handle(key_event(SDL_SCANCODE_PAUSE, KMOD_LCTRL));
  EXPECT_FALSE(window_->busy()) << "a second press at once is not a second request";
  // Longer than kSecondStopMs, so the next request counts as the second one and not as a repeated
  // press.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  window_->handle(quit);
  EXPECT_TRUE(window_->busy());
  // The program took the break: a later child runs on.
  machine_->keyboard().clear_break();
  EXPECT_FALSE(window_->busy());
  // A first request again. If the time of the earlier one were still kept, this would count as the
  // second and end a child that was never asked to stop.
  window_->handle(quit);
  EXPECT_FALSE(window_->busy());
}

TEST_F(WindowTest, DiskKeysChangeTheDiskAndTheTitle) {
  start(2);
  dos::Dos& d = machine_->dos();
  EXPECT_EQ(window_->title(),
            "SIMPATCH - drive A: disk 1 of 2 - Ctrl-F4 next disk, Ctrl-F3 takes it out");
  window_->handle(key_event(SDL_SCANCODE_F4, KMOD_LCTRL));
  // inserted_disk() counts from 0 while the title counts from 1, so index 1 is "disk 2 of 2"; -1
  // means no disk. The steps below run 0, 1, 0, -1, 0.
  EXPECT_EQ(d.inserted_disk('A'), 1);
  EXPECT_NE(window_->title().find("disk 2 of 2"), std::string::npos);
  window_->handle(key_event(SDL_SCANCODE_F4, KMOD_LCTRL));
  EXPECT_EQ(d.inserted_disk('A'), 0) << "wraps to the first";
  window_->handle(key_event(SDL_SCANCODE_F3, KMOD_LCTRL));
  EXPECT_EQ(d.inserted_disk('A'), -1);
  EXPECT_NE(window_->title().find("drive A: no disk - Ctrl-F4 puts disk 1 in"), std::string::npos);
  // After a disk was taken out, Ctrl-F4 starts again with the first disk instead of moving on to
  // the second.
  window_->handle(key_event(SDL_SCANCODE_F4, KMOD_LCTRL));
  EXPECT_EQ(d.inserted_disk('A'), 0);
  EXPECT_TRUE(drain().empty()) << "hotkeys reach no program";
}

TEST_F(WindowTest, DiskKeysGoToBWhenAHasOneDiskOnly) {
  struct Case {
    int a, b;
    char want;
  };
  // B is chosen when A has exactly one disk and B more than one. With one disk in each there is
  // nothing to change in B, so A keeps the keys.
  for (Case c : {Case{1, 2, 'B'}, Case{1, 1, 'A'}, Case{2, 2, 'A'}, Case{1, 0, 'A'}}) {
    start(c.a, c.b);
    EXPECT_EQ(window_->disk_drive(), c.want) << c.a << " and " << c.b << " disks";
    // Removes this pair before start() builds the next. The folders stay, so later rounds meet
    // disk folders that already exist.
    TearDown();
  }
  start(0, 0);
  EXPECT_EQ(window_->disk_drive(), 0);
  EXPECT_EQ(window_->title(), "SIMPATCH");
}

TEST_F(WindowTest, CtrlF5SavesTheFrameAsTheHeadlessFrontEndWould) {
  start();
  open_graphics();
  draw::set_fill_style(1, 4);
  draw::bar(10, 10, 100, 50);
  // The frame is the same both times; the second press must still make a new file with the next
  // number and leave the first alone.
  window_->handle(key_event(SDL_SCANCODE_F5, KMOD_LCTRL));
  window_->handle(key_event(SDL_SCANCODE_F5, KMOD_LCTRL));
  ASSERT_EQ(window_->captures().size(), 2u);
  EXPECT_EQ(window_->captures()[0], dir_ / "capture/simpatch_001.png");
  EXPECT_EQ(window_->captures()[1], dir_ / "capture/simpatch_002.png");
  // Three bytes for each pixel, in the layout frame_rgb() writes.
  std::vector<uint8_t> rgb(640 * 350 * 3);
  machine_->frame_rgb(rgb.data());
  // The expected picture goes through the same PNG writer, so the files can be compared byte by
  // byte. It lies outside the capture folder and takes no number there.
  ASSERT_TRUE(host::write_png(dir_ / "expected.png", rgb.data(), 640, 350));
  EXPECT_EQ(testsupport::read_file(window_->captures()[0]),
            testsupport::read_file(dir_ / "expected.png"));
  EXPECT_TRUE(drain().empty());
}

TEST_F(WindowTest, PresentsOnlyChangedFrames) {
  start();
  open_graphics();
  ASSERT_TRUE(window_->screen_open());
  window_->sleep_ms(5);  // the window's own events (shown, exposed) are handled
  // A baseline, since how many frames the opening takes depends on the video driver.
  const uint64_t first = window_->presents();
  window_->idle();
  // The sleeps between the idles are needed: two idles in a row count as a wait for a key and
  // would block here, as no input is coming.
  window_->sleep_ms(5);
  window_->idle();
  window_->sleep_ms(5);
  EXPECT_EQ(window_->presents(), first) << "nothing changed";
  draw::bar(0, 0, 20, 20);
  window_->idle();
  EXPECT_EQ(window_->presents(), first + 1);
  window_->sleep_ms(5);
  EXPECT_EQ(window_->presents(), first + 1);
  // The pointer moving is a change.
  mouse::Regs show;
  // Function 1 of the mouse interrupt shows the pointer, which changes the frame although video
  // memory stays the same.
  show.ax = 1;
  mouse::int33(show);
  window_->sleep_ms(1);
  const uint64_t shown = window_->presents();
  EXPECT_GT(shown, first + 1);
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 100;
  motion.motion.y = 100;
  // Handling the event moves the pointer; the sleep after it presents the result, once.
  window_->handle(motion);
  window_->sleep_ms(1);
  EXPECT_EQ(window_->presents(), shown + 1);
}

TEST_F(WindowTest, HostPointerAndButtonsReachTheDriver) {
  start();
  open_graphics();
  // Lets the window handle its own opening events before positions are checked.
  window_->sleep_ms(1);
  input::Mouse& m = machine_->mouse();
  // The window opens at a whole multiple of 640 x 480 on the 1024 x 768
  // display: one to one across, 480/350 down.
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 320;
  motion.motion.y = 240;
  window_->handle(motion);
  EXPECT_EQ(m.x(), 320);
  // 240 * 350 / 480 = 175.
  EXPECT_EQ(m.y(), 175);
  SDL_Event down{};
  down.type = SDL_MOUSEBUTTONDOWN;
  down.button.button = SDL_BUTTON_LEFT;
  SDL_Event up = down;
  up.type = SDL_MOUSEBUTTONUP;
  window_->handle(down);
  window_->handle(up);
  // A click shorter than the program's polling is still seen once.
  mouse::Regs status;
  // Function 3 returns the buttons in bx, with bit 0 for the left one.
  status.ax = 3;
  mouse::int33(status);
  EXPECT_EQ(status.bx, 1);
  // The answer came back in the same registers, so the function number is set anew. The press was
  // reported once and the button is up by now, hence 0.
  status.ax = 3;
  mouse::int33(status);
  EXPECT_EQ(status.bx, 0);
}

TEST_F(WindowTest, WithoutAMouseDriverTheHostPointerIsIgnored) {
  start(2, 0, false);
  open_graphics();
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  motion.motion.x = 10;
  motion.motion.y = 10;
  window_->handle(motion);
  // The pointer is still in the middle of the 640 pixels, not at the 10 the motion asked for.
  EXPECT_EQ(machine_->mouse().x(), 320);
}

// Push a key from another thread after `after_ms`, as a user would.
std::thread key_later(int after_ms, std::chrono::steady_clock::time_point* at) {
  // The thread writes through the pointer without a lock, so the caller must keep the variable
  // alive and join before reading it.
  return std::thread([after_ms, at] {
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    SDL_Event e = text_event("k");
    *at = std::chrono::steady_clock::now();
    // The time is taken just before the push, so a measured delay includes the queue. SDL copies
    // the event, and pushing is allowed from any thread.
    SDL_PushEvent(&e);
  });
}

TEST_F(WindowTest, APollingSleepEndsWhenAKeyArrives) {
  start();
  open_graphics();
  std::chrono::steady_clock::time_point pushed;
  std::thread t = key_later(50, &pushed);
  auto begin = std::chrono::steady_clock::now();
  // The idle is what marks the following sleep as part of polling; 250 ms is the longest sleep
  // that input can cut short.
  window_->idle();  // the program found no key
  window_->sleep_ms(250);
  auto took = std::chrono::steady_clock::now() - begin;
  t.join();
  EXPECT_TRUE(machine_->keyboard().has_key());
  // The key comes at about 50 ms and a full sleep takes 250, so anything below 200 shows that the
  // key ended it.
  EXPECT_LT(took, std::chrono::milliseconds(200));
}

TEST_F(WindowTest, APauseThatIsNoWaitRunsItsTime) {
  start();
  open_graphics();
  std::chrono::steady_clock::time_point pushed;
  std::thread t = key_later(20, &pushed);
  auto begin = std::chrono::steady_clock::now();
  // No idle came before, so the key at about 20 ms is taken into the buffer but the sleep goes on
  // to its end.
  window_->sleep_ms(150);
  auto took = std::chrono::steady_clock::now() - begin;
  t.join();
  EXPECT_TRUE(machine_->keyboard().has_key());
  EXPECT_GE(took, std::chrono::milliseconds(150));
}

TEST_F(WindowTest, AKeyReadWaitsForTheKey) {
  start();
  open_graphics();
  std::chrono::steady_clock::time_point pushed;
  std::thread t = key_later(150, &pushed);
  // The buffer is empty, so the read idles until the thread's key arrives. If the key did not wake
  // it, the test would hang here and not fail.
  EXPECT_EQ(kbd::read_key(), 'k');
  t.join();
}

// From the key reaching the window to the frame that shows its effect, for
// a program polling as the updater does (key test, then a 50 ms delay).
TEST_F(WindowTest, KeyToChangedFrameUnder16Ms) {
  start();
  open_graphics();
  std::chrono::steady_clock::time_point pushed;
  // 120 ms falls inside the third 50 ms delay of the loop. A delay that ran to its end would hold
  // the key until about 150 ms, well over the limit of 16.
  std::thread t = key_later(120, &pushed);
  while (!kbd::key_waiting()) timer::delay_ms(50);
  kbd::read_key();
  draw::set_fill_style(1, 2);
  draw::bar(100, 100, 300, 200);
  // The program goes back to polling; the frame is shown on the way.
  EXPECT_FALSE(kbd::key_waiting());
  timer::delay_ms(50);
  // Joined before pushed is read, as the other thread writes it.
  t.join();
  // Both times come from the steady clock, so they can be subtracted.
  const auto presented = std::chrono::microseconds(window_->last_present_us());
  const auto pushed_us =
      std::chrono::duration_cast<std::chrono::microseconds>(pushed.time_since_epoch());
  const auto latency = presented - pushed_us;
  std::printf("key to changed frame: %.2f ms\n", static_cast<double>(latency.count()) / 1000);
  // A last frame older than the key would give a negative delay and pass the upper limit, though
  // the change was never shown.
  EXPECT_GT(latency.count(), 0);
  EXPECT_LT(latency, std::chrono::milliseconds(16));
}

// Sets environment variables for a scope, restoring them after.
class ScopedEnv {
 public:
  // A null value removes the variable; a string replaces it. List each name once: the old values
  // are put back in the same order, so a repeated name would end with its changed value.
  explicit ScopedEnv(std::vector<std::pair<std::string, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      // The old value is copied at once, because setenv may invalidate the pointer from getenv. An
      // empty optional records that the variable was not set, which differs from being set to
      // nothing.
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value)
        setenv(name.c_str(), value, 1);
      else
        unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// SDL's fallback drivers show nothing: without a display the graphics
// start-up fails, as on a PC without the adapter. (A display named but not
// there fails too, but SDL's session-bus start leaks there: no test here.)
TEST_F(WindowTest, WithoutADisplayTheScreenCannotBeHad) {
  // SetUp() has already chosen the dummy driver, so that choice must go as well, and before the
  // screen is opened. The values return when the test body ends, ahead of TearDown().
  ScopedEnv env({{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"SDL_VIDEODRIVER", nullptr}});
  start();
  // Opened by hand, since open_graphics() demands success.
  int driver = draw::kEga, mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  EXPECT_EQ(draw::result(), draw::kNotDetected);
  EXPECT_FALSE(window_->screen_open());
  EXPECT_TRUE(window_->no_display());
}

// A small program for run_window(): its return value becomes the exit code, and its last text
// deliberately ends inside a line.
int graphics_then_end(int, char**) {
  int driver = draw::kEga, mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  const int result = draw::result();  // reading it clears it
  if (result == draw::kOk) return 0;
  console::printf("Graphics initialization failure error: %s\n", draw::error_message(result));
  console::printf("Press any key to halt:");
  return 1;
}

// The program's own failure text, then one host line saying what to do,
// and nothing from the libraries.
TEST_F(WindowTest, WithoutADisplayTheRunSaysWhatToDo) {
  ScopedEnv env({{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"SDL_VIDEODRIVER", nullptr}});
  start();  // for the options only
  machine_.reset();
  window_.reset();
  // Quiet would keep the program's text from standard output.
  options_.quiet = false;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = host::run_window(options_, graphics_then_end);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  // The newline after "halt:" is not printed by the program; the host ends the open line so that
  // its own message starts on a fresh one.
  EXPECT_EQ(out,
            "Graphics initialization failure error: Graphics hardware not detected\n"
            "Press any key to halt:\n");
  // The message begins with the name of the running executable without its folder, so the test
  // does not depend on what the test binary is called.
  EXPECT_EQ(err, std::string(program_invocation_short_name) +
                     ": no display: set DISPLAY or use --video headless\n");
}

TEST_F(WindowTest, TextScreenOutputGoesToStandardOutput) {
  start();
  options_.quiet = false;
  // A second window is needed because window_ copied the options while quiet was set. It is not
  // attached to the machine; the text is handed to it directly.
  host::Window loud(*machine_, options_);
  testing::internal::CaptureStdout();
  loud.text_out("Graphics initialization failure\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Graphics initialization failure\n");
}

TEST_F(WindowTest, ToneTurnsTheSpeakerOnAndOff) {
  start();
  window_->tone(440);
  EXPECT_EQ(window_->tone_hz(), 440u);
  window_->tone(0);
  EXPECT_EQ(window_->tone_hz(), 0u);
}

// With the sound driver SDL picks itself: on a machine without a sound
// device (as the test machines are) the beep is silent and prints nothing.
TEST_F(WindowTest, ToneWithTheHostsOwnSoundSaysNothing) {
  // Undoes the dummy sound driver from SetUp() before the first tone is asked for.
  ScopedEnv env({{"SDL_AUDIODRIVER", nullptr}});
  start();
  testing::internal::CaptureStderr();
  window_->tone(440);
  window_->tone(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace

#endif  // SIMPATCH_HAVE_WINDOW
