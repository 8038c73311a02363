// The main menu: key sequences against the path, the status, the cursor and
// the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/driver_rig.h"

namespace {

using driver_rig::blocks;
using driver_rig::contains;
using driver_rig::FixtureDrive;
using driver_rig::Session;
using driver_rig::SessionOptions;

constexpr int16_t kExited = 100;  // the call ended the program (exit code 0)
constexpr int16_t kAny = -100;    // not checked

// The View button's centre, and the key that closes the readme after it.
const std::string kView = "click 199 293\nkey Enter\n";

std::vector<FixtureDrive> menu_drives() {
  FixtureDrive a;
  a.letter = 'A';
  a.kind = mach::DriveKind::Floppy;
  a.disks = {{{"README.TXT", "readme line\n"}}};
  a.free_kb.reset();
  FixtureDrive c;
  c.letter = 'C';
  c.disks = {{{"OLD/NOTES.TXT", ""},
              {"SIM/WINGVAR", ""},
              {"SIM/VELTRA3.EXE", ""},
              {"SIM/WPNSDATA/WPNSTABL.DAT", ""},
              {"SIM/MUSIC/A.MID", ""},
              {"SIM/MUSIC/A.MDI", ""}}};
  return {a, c};
}

const std::string k64 = "C:\\" + std::string(61, 'A');

struct MenuCase {
  const char* name;
  std::string path;
  int16_t status;
  int16_t products;
  bool mouse;
  std::string script;
  int16_t result;  // or kExited
  std::string final_path;
  int16_t cursor;                      // or kAny
  std::vector<std::string> shown;      // in the transcript
  std::vector<std::string> not_shown;  // nowhere in the transcript
  bool whole_menu = false;             // main_menu instead of one show_main_menu
};

void PrintTo(const MenuCase& c, std::ostream* os) {
  *os << c.name;
}

class MainMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MainMenu, KeySequence) {
  const MenuCase& c = GetParam();
  Session rig(menu_drives(), SessionOptions{.mouse = c.mouse, .script = c.script});
  driver_rig::open_graphics();
  installed_products = c.products;
  char path[80] = {};
  std::strcpy(path, c.path.c_str());
  int16_t result = kAny;
  try {
    if (c.whole_menu) {
      main_menu(path, c.status, "A:\\");
      result = 4;
    } else {
      result = show_main_menu(path, c.status, "A:\\");
    }
  } catch (const mach::ProgramExit& end) {
    EXPECT_EQ(end.code, 0);
    result = kExited;
  }
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(std::string(path), c.final_path);
  if (c.cursor != kAny) {
    EXPECT_EQ(cursor_index, c.cursor);
  }
  for (const std::string& s : c.shown) EXPECT_TRUE(contains(rig.transcript(), s)) << s;
  for (const std::string& s : c.not_shown) EXPECT_FALSE(contains(rig.transcript(), s)) << s;
  EXPECT_TRUE(rig.front().stderr_text().empty()) << rig.front().stderr_text();
}

INSTANTIATE_TEST_SUITE_P(
    Driver, MainMenu,
    ::testing::Values(
        // Untouched: a path character replaces the whole path; editing then
        // inserts, and ';' is taken as ':'.
        MenuCase{"TypeReplacesThenInserts",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "type c\ntype ;\\GAMES\n" + kView,
                 -1,
                 "C:\\GAMES",
                 8,
                 {"row 0 highlighted 1 \"C:\\\\OLD\\\\\"", "row 0 field 1 \"C\"",
                  "row 0 field 1 \"C:\\\\GAMES\""},
                 {}},
        // Untouched Left: cursor before the last character, editing, status kept.
        MenuCase{"UntouchedLeft",
                 "C:\\GAMES\\X",
                 3,
                 1,
                 true,
                 "key Left\n" + kView,
                 3,
                 "C:\\GAMES\\X",
                 9,
                 {"row 0 field 1 \"C:\\\\GAMES\\\\X\""},
                 {}},
        // Untouched Backspace removes the last character.
        MenuCase{"UntouchedBackspace",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "key Backspace\n" + kView,
                 -1,
                 "C:\\OLD",
                 6,
                 {"row 0 field 1 \"C:\\\\OLD\""},
                 {}},
        // Untouched Backspace on an empty path removes nothing.
        MenuCase{"UntouchedBackspaceEmpty",
                 "",
                 3,
                 1,
                 true,
                 "key Backspace\n" + kView,
                 -1,
                 "",
                 0,
                 {},
                 {}},
        // Editing: Delete at the end changes nothing but the status.
        MenuCase{"DeleteAtEnd",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "key End\nkey Delete\n" + kView,
                 -1,
                 "C:\\OLD\\",
                 7,
                 {},
                 {}},
        // Editing: Delete at the start removes the first character.
        MenuCase{"DeleteAtStart",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "key Home\nkey Delete\n" + kView,
                 -1,
                 ":\\OLD\\",
                 0,
                 {"row 0 field 1 \":\\\\OLD\\\\\""},
                 {}},
        // Editing: insertion at the cursor, upper-cased; Backspace at 0 does nothing.
        MenuCase{"InsertAtCursor",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "key Home\nkey Backspace\nkey Right\ntype x\n" + kView,
                 -1,
                 "CX:\\OLD\\",
                 2,
                 {},
                 {}},
        // Editing: Left stops at 0, Right at the length; no status change.
        MenuCase{"CursorLimits",
                 "C:\\",
                 3,
                 1,
                 true,
                 "key Home\nkey Left\nkey Left\nkey End\nkey Right\nkey Left\n" + kView,
                 3,
                 "C:\\",
                 2,
                 {},
                 {}},
        // A key with no meaning starts editing and drops the status.
        MenuCase{"OtherSpecialKey",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "key F1\n" + kView,
                 -1,
                 "C:\\OLD\\",
                 7,
                 {"row 0 field 1 \"C:\\\\OLD\\\\\""},
                 {}},
        // Tab: Search, View, Quit, then wrapping to Update, Search, View.
        MenuCase{"TabWrapsFromQuit",
                 "C:\\OLD\\",
                 -6,
                 1,
                 false,
                 "key Tab\nkey Tab\nkey Tab\nkey Tab\nkey Tab\nkey Enter\nkey Enter\n",
                 -6,
                 "C:\\OLD\\",
                 kAny,
                 {"readme line"},
                 {}},
        // Up from Update wraps to Quit, then View.
        MenuCase{"UpWrapsFromUpdate",
                 "C:\\OLD\\",
                 3,
                 1,
                 false,
                 "key Up\nkey Up\nkey Enter\nkey Enter\n",
                 3,
                 "C:\\OLD\\",
                 kAny,
                 {"readme line"},
                 {}},
        MenuCase{"ShiftTabIsUp",
                 "C:\\OLD\\",
                 3,
                 1,
                 false,
                 "key Shift-Tab\nkey Shift-Tab\nkey Enter\nkey Enter\n",
                 3,
                 "C:\\OLD\\",
                 kAny,
                 {"readme line"},
                 {}},
        MenuCase{"DownIsTab",
                 "C:\\OLD\\",
                 3,
                 1,
                 false,
                 "key Down\nkey Down\nkey Enter\nkey Enter\n",
                 3,
                 "C:\\OLD\\",
                 kAny,
                 {"readme line"},
                 {}},
        // 65 characters at most: the second and third characters are
        // dropped, Backspace still works, then one more fits again.
        MenuCase{
            "SixtyFiveCharacterLimit",
            k64,
            3,
            1,
            true,
            "key End\ntype BCD\nkey Backspace\ntype E\n" + kView,
            -1,
            k64 + "E",
            65,
            {std::string(61, 'A') + "B\""},
            {std::string(61, 'A') + "BC", std::string(61, 'A') + "EC", "Warning! String too long"}},
        // Enter off the buttons, untouched: status -1 and the pointer goes to
        // Update, so the next Enter checks the path instead of starting.
        MenuCase{"EnterOffButtonsUntouched",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "move 600 330\nkey Enter\nkey Enter\n",
                 -1,
                 "C:\\OLD\\",
                 kAny,
                 {},
                 {}},
        // Enter off the buttons, editing: nothing at all.
        MenuCase{"EnterOffButtonsEditing",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "key End\nmove 600 330\nkey Enter\nkey Enter\n" + kView,
                 3,
                 "C:\\OLD\\",
                 7,
                 {},
                 {}},
        // A click that hits no option does nothing, even untouched.
        MenuCase{"ClickOffButtons",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "click 600 330\n" + kView,
                 3,
                 "C:\\OLD\\",
                 kAny,
                 {},
                 {"row 0 field"}},
        MenuCase{"CtrlQQuits",
                 "C:\\OLD\\",
                 3,
                 1,
                 true,
                 "key Ctrl-Q\n",
                 kExited,
                 "C:\\OLD\\",
                 kAny,
                 {},
                 {}},
        MenuCase{"QuitButton",
                 "C:\\OLD\\",
                 3,
                 1,
                 false,
                 "key Up\nkey Enter\n",
                 kExited,
                 "C:\\OLD\\",
                 kAny,
                 {},
                 {}},
        // View returns the status as it stands.
        MenuCase{"ViewReturnsStatus",
                 "C:\\OLD\\",
                 -6,
                 1,
                 true,
                 kView,
                 -6,
                 "C:\\OLD\\",
                 kAny,
                 {"row -3 boxed 4 \"Invalid version of Veltra3.0 \"", "readme line"},
                 {}},
        // Status -1 with no product known: red line, Update greyed, pointer on Search.
        MenuCase{"NotFoundNoProduct",
                 "C:\\OLD\\",
                 -1,
                 0,
                 false,
                 "key Ctrl-Q\n",
                 kExited,
                 "C:\\OLD\\",
                 kAny,
                 {"row -3 boxed 4 \"Veltra3.0 or Korvix not found in, \"",
                  "row 9 plain - \"   Veltra3.0 or Korvix in this directory.\""},
                 {}},
        // Status 3 with product A: a plain line; Enter starts at once.
        MenuCase{"ReadyEnterStarts",
                 "C:\\SIM\\",
                 3,
                 1,
                 false,
                 "key Enter\n",
                 4,
                 "C:\\SIM\\",
                 kAny,
                 {"row -3 plain - \"Veltra3.0 found in, \""},
                 {}},
        // Update on -1 checks the path; the redrawn menu says found, and a
        // second Update starts.
        MenuCase{"UpdateChecksThenStarts",
                 "C:\\SIM\\",
                 -1,
                 0,
                 false,
                 "key Up\nkey Enter\nkey Enter\n",
                 4,
                 "C:\\SIM\\",
                 kAny,
                 {"row -3 boxed 4 \"Veltra3.0 or Korvix not found in, \"",
                  "row -3 plain - \"Veltra3.0 found in, \""},
                 {},
                 true},
        // The other status lines.
        MenuCase{"StatusInvalidDrive",
                 "Q:\\",
                 -3,
                 0,
                 false,
                 "key Ctrl-Q\n",
                 kExited,
                 "Q:\\",
                 kAny,
                 {"row -3 boxed 4 \"Invalid Drive chosen,\""},
                 {}},
        MenuCase{"StatusNoSpace",
                 "C:\\SIM\\",
                 -4,
                 1,
                 false,
                 "key Ctrl-Q\n",
                 kExited,
                 "C:\\SIM\\",
                 kAny,
                 {"row -3 boxed 4 \"Disk Space not available on chosen drive,\""},
                 {}},
        MenuCase{"StatusFloppy",
                 "A:\\",
                 -5,
                 1,
                 false,
                 "key Ctrl-Q\n",
                 kExited,
                 "A:\\",
                 kAny,
                 {"row -3 boxed 4 \"You cannot update on the floppy drive,\""},
                 {}},
        MenuCase{"StatusTooLong",
                 "C:\\SIM\\",
                 -7,
                 2,
                 false,
                 "key Ctrl-Q\n",
                 kExited,
                 "C:\\SIM\\",
                 kAny,
                 {"row -3 boxed 4 \"Path to Korvix directory exceeds string limits.\""},
                 {}},
        MenuCase{"StatusOtherShowsNoLine",
                 "C:\\SIM\\",
                 0,
                 2,
                 false,
                 "key Ctrl-Q\n",
                 kExited,
                 "C:\\SIM\\",
                 kAny,
                 {},
                 {"row -3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pixels of the first call after a failed search: the Update row greyed,
// the arrow on Search.
TEST(Driver, NotFoundGreysUpdate) {
  Session rig(menu_drives(), SessionOptions{.mouse = false, .script = "key Ctrl-Q\n"});
  driver_rig::open_graphics();
  installed_products = 0;
  int grey_in_update_box = 0;
  int yellow_in_search_box = 0;
  int pointer_at[2] = {};
  rig.front().on_idle = [&]() {
    if (pointer_at[0] != 0) return;
    pointer_at[0] = pointer_x;
    pointer_at[1] = pointer_y;
    for (int y = 238; y < 253; ++y)
      for (int x = 176; x < 239; ++x) grey_in_update_box += rig.pixel(x, y) == 8;
    for (int y = 262; y < 277; ++y)
      for (int x = 176; x < 200; ++x) yellow_in_search_box += rig.pixel(x, y) == 14;
  };
  char path[80] = "C:\\OLD\\";
  EXPECT_EQ(driver_rig::exit_code_of([&] { show_main_menu(path, -1, "A:\\"); }), 0);
  EXPECT_GT(grey_in_update_box, 0);
  EXPECT_GT(yellow_in_search_box, 0);
  EXPECT_EQ(pointer_at[0], 207);  // the Search box (175, 261)-(239, 277)
  EXPECT_EQ(pointer_at[1], 269);
}

// After View the whole screen is drawn again: picture and frame.
TEST(Driver, ViewRedrawsPictureAndFrame) {
  Session rig(menu_drives(), SessionOptions{.mouse = true, .script = kView});
  driver_rig::open_graphics();
  char path[80] = "C:\\OLD\\";
  EXPECT_EQ(show_main_menu(path, 3, "A:\\"), 3);
  EXPECT_EQ(rig.pixel(0, 200), 15);
  EXPECT_EQ(rig.pixel(639, 200), 15);
  int picture_pixels = 0;
  for (int x = 3; x < 637; ++x) picture_pixels += rig.pixel(x, 60) != 0;
  EXPECT_GT(picture_pixels, 0);
  EXPECT_EQ(rig.pixel(320, 300), 0);
}

TEST(Driver, EditPath) {
  const struct {
    const char* before;
    int16_t position;
    int16_t code;
    const char* after;
  } cases[] = {
      {"ABC", 1, 0, "AC"},     {"ABC", 3, 0, "ABC"},    {"ABC", 0, 8, "ABC"}, {"ABC", 3, 8, "AB"},
      {"ABC", 1, 'X', "AXBC"}, {"ABC", 3, 'X', "ABCX"}, {"", 0, 'X', "X"},    {"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    char path[80] = {};
    std::strcpy(path, c.before);
    const int16_t length =
        edit_path(path, c.position, static_cast<int16_t>(std::strlen(path)), c.code);
    EXPECT_STREQ(path, c.after) << c.before << " " << c.position << " " << c.code;
    EXPECT_EQ(length, static_cast<int16_t>(std::strlen(c.after)));
  }
  char full[80];
  std::memset(full, 'A', 79);
  full[79] = 0;
  EXPECT_EQ(edit_path(full, 5, 79, 'X'), 79);  // the buffer holds no more
  EXPECT_EQ(full[79], 0);
}

}  // namespace
