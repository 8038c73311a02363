// Key sequences fed to the main menu: at every wait the path holds at most
// 79 characters and the cursor lies inside it (0 to its length).
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "machine/draw/library.h"
#include "simpatch/driver/driver.h"

namespace {

char path[80];

fuzz::Session* session_now = nullptr;

// Whether the main menu is on screen (not a dialog it opened).
bool menu_shown() {
  for (const auto& t : session_now->machine().draw().screen_texts())
    if (t.text == "or select one of the following options:") return true;
  return false;
}

void check_path(bool in_menu) {
  const size_t n = strnlen(path, sizeof path);
  FUZZ_CHECK(n <= 79, "the path is not terminated within 80 bytes");
  if (!in_menu) return;
  FUZZ_CHECK(cursor_index >= 0 && static_cast<size_t>(cursor_index) <= n,
             "cursor %d in a path of %zu: \"%s\"", cursor_index, n, path);
}

struct Fixture {
  fuzz::TempDir c, a;
  Fixture() {
    fuzz::write_file(c / "OLD/README.TXT", "x");
    fuzz::write_file(c / "GAMES/SIM/WINGVAR", "x");
    fuzz::write_file(a / "README.TXT", "line one\nline two\n");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size < 1) return 0;
  // First byte: the path and status the menu starts with, the mouse.
  // The last holds 79 characters, all the buffer takes.
  static const char* const kStarts[] = {"C:\\OLD\\", "", "C:\\GAMES\\SIM\\",
                                        ("C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\"
                                         "FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\IIII")};
  static const int16_t kStatuses[] = {3, -1, 1, -7};
  std::memset(path, 0, sizeof path);
  std::strcpy(path, kStarts[data[0] & 3]);
  int16_t status = kStatuses[(data[0] >> 2) & 3];

  mach::Settings settings;
  settings.drives.push_back(fuzz::hard_drive('C', fixture.c.path()));
  settings.drives.push_back(fuzz::hard_drive('A', fixture.a.path()));
  settings.mouse = (data[0] & 0x10) == 0;
  fuzz::Session session(settings, fuzz::keys_from_bytes(data + 1, size - 1));
  fuzz::open_graphics();
  fuzz::allocate_dir_list();
  session_now = &session;
  fuzz::end_when_used_up(session, [] { check_path(menu_shown()); });
  try {
    do {
      status = show_main_menu(path, status, "A:\\");
      check_path(false);
    } while (status != 4);
  } catch (const mach::ProgramExit&) {
  } catch (const fuzz::OutOfInput&) {
  }
  check_path(false);
  session_now = nullptr;
  return 0;
}
