// Copy and patch steps: one file copy, one patch tool run and its check,
// the abort poll, and the copying and patching screens.
#include <cstdio>
#include <cstring>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "machine/input/keys.h"
#include "machine/shell/shell.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/shared.h"
#include "simpatch/update/update.h"

namespace {

using namespace kbd::keys;

// Folds plain ASCII letters only; other bytes pass unchanged, so same_file compares them exactly
// as typed.
char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// Writes while it reads, so out80 must not be the buffer behind b or c. The output is
// zero-terminated in both outcomes.
int16_t join_text(char* out80, const char* a, const char* b, const char* c) {
  size_t n = 0;
  const char* parts[3] = {a, b, c};
  for (int16_t i = 0; i < 3; ++i) {
    for (const char* p = parts[i]; *p != 0; ++p) {
      // Tested only when another character is waiting: exactly 79 characters still count as uncut,
      // and the 80th makes the result 0.
      if (n == kMaxPath) {
        out80[n] = 0;
        return 0;
      }
      out80[n++] = *p;
    }
  }
  out80[n] = 0;
  return 1;
}

// Builds a drive-qualified path in work, then rebuilds it name by name in out. out80 is written
// only on success, so a caller must not read it after a 0.
int16_t full_path(const char* path, char* out80) {
  char work[2 * kPathBytes];
  int drive = dos::get_drive();
  const char* rest = path;
  if (path[0] != 0 && path[1] == ':') {
    drive = upper(path[0]) - 'A';
    rest = path + 2;
  }
  if (rest[0] == '\\' || rest[0] == '/') {
    std::snprintf(work, sizeof work, "%c:%s", 'A' + drive, rest);
  } else {
    char cwd[kPathBytes];
    // getcwd counts drives from 1 for A, while drive here counts from 0.
    if (dos::getcwd(drive + 1, cwd) != 0) return 0;
    std::snprintf(work, sizeof work, "%s\\%s", cwd, rest);
  }
  // Walk the names after "X:", dropping "." and resolving "..".
  char out[2 * kPathBytes];
  // n is the length written so far. It never drops below 2, so the drive part survives any number
  // of "..".
  int16_t n = 0;
  out[n++] = upper(work[0]);
  out[n++] = ':';
  const char* p = work + 2;
  while (*p != 0) {
    while (*p == '\\' || *p == '/') ++p;
    if (*p == 0) break;
    const char* start = p;
    while (*p != 0 && *p != '\\' && *p != '/') ++p;
    int16_t len = static_cast<int16_t>(p - start);
    if (len == 1 && start[0] == '.') continue;
    // Drops the last name and its backslash: with "C:\GAMES\SIMS" in out, ".." leaves "C:\GAMES".
    // At the root there is nothing to drop, and ".." is ignored.
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      while (n > 2 && out[n - 1] != '\\') --n;
      if (n > 2) --n;
      continue;
    }
    // Keeps room for the backslash, the name and the closing zero. The 79-character limit waits
    // until the end, because a later ".." may shorten the path again.
    if (n + 1 + len >= static_cast<int16_t>(sizeof out)) return 0;
    out[n++] = '\\';
    for (int16_t i = 0; i < len; ++i) out[n++] = upper(start[i]);
  }
  // No names were left, so this is the root: "C:" becomes "C:\".
  if (n == 2) out[n++] = '\\';
  out[n] = 0;
  if (n > kMaxPath) return 0;
  std::memcpy(out80, out, static_cast<size_t>(n) + 1);
  return 1;
}

// Compares the absolute spellings and never touches the disk. A path that cannot be made absolute
// counts as a different file.
int16_t same_file(const char* first, const char* second) {
  char a[kPathBytes];
  char b[kPathBytes];
  if (!full_path(first, a) || !full_path(second, b)) return 0;
  return std::strcmp(a, b) == 0 ? 1 : 0;
}

void show_copying_screen(const char* directory) {
  char text[80];
  clear_panel(kClearWorkArea);
  std::snprintf(text, sizeof text, "Copying files to %s directory:", product_name());
  place_line(text, -3, kPlain, kCentred);
  place_line(directory, 0, kBoxed, kCentred);
  // poll_abort tests clicks and Enter against this rectangle.
  abort_hint_rect =
      place_option("Press ", " Ctrl-Brk", "  to quit the update program.", nullptr, 12);
  place_line("Copying...", 3, kBoxed, kCentred);
}

void show_patch_progress(const char* patch_file) {
  char text[80];
  // These colour globals are not put back here, so later screens inherit them unless they set
  // their own.
  panel_colour = kBlue;
  draw::set_bk_colour(panel_colour);
  clear_panel(kClearScreen);
  button_colour = kGreen;
  text_colour = kWhite;
  place_line("Please wait...", 0, kPlain, kCentred);
  std::snprintf(text, sizeof text, "Copying patch file: %s", patch_file);
  place_line(text, 15, kBoxed, kCentred);
  show_elapsed_time();
  console::window(5, 22, 80, 25);
}

// Returns at once when no key is waiting, and takes at most one key per call. The -1 start value
// stands for no key.
void poll_abort() {
  int key = -1;
  if (kbd::key_waiting()) {
    key = kbd::read_key();
    if (key == 0) key = kbd::read_key();  // an extended key: its scan code counts
    if (key == kKeyCtrlQ || key == kScanAltW) {
      hide_pointer();
      abort_update();
    }
  }
  if (mouse_present != 0 && read_mouse_buttons() == 1 && pointer_in_rect(abort_hint_rect, 1) == 1) {
    abort_update();
  }
  // Enter with the pointer on the hint acts like a click there, and this test does not depend on
  // mouse_present.
  if (key == kKeyEnter && pointer_in_rect(abort_hint_rect, 1) == 1) abort_update();
}

// Proves only that the file can be opened, not what it holds. The directory comes without its
// trailing backslash, which is added here.
int16_t check_patch_output(const char* directory, const char* expected_name) {
  char path[80] = {};
  join_text(path, directory, "\\", expected_name);
  int handle = dos::open_read(path, dos::Mode::Binary);
  if (handle < 0) return 0;
  dos::close(handle);
  return 1;
}

// Every failure sets one flag and falls through to the shared clean-up; the handles start at -1 so
// that only opened files are closed.
void copy_file_bytes(const char* source_path, const char* destination_path) {
  int16_t failed = 0;
  int in = -1;
  int out = -1;
  char* buffer = static_cast<char*>(dos::mem_alloc(kCopyPiece));
  if (buffer == nullptr) failed = 1;
  if (!failed) {
    in = dos::open_read(source_path, dos::Mode::Binary);
    if (in < 0) failed = 1;
  }
  // Source and destination one file (started from inside the installation):
  // creating the destination would truncate the source, so leave it as it is.
  if (!failed && same_file(source_path, destination_path)) {
    // This early return bypasses the clean-up below, so it must release the handle and buffer
    // itself.
    dos::close(in);
    dos::mem_free(buffer);
    return;
  }
  if (!failed) {
    out = dos::create(destination_path);
    if (out < 0) failed = 1;
  }
  // A 150000-byte file goes in pieces of 65000, 65000 and 20000 bytes; the next read gives 0 and
  // ends the loop.
  while (!failed) {
    int got = dos::read(in, buffer, kCopyPiece);
    if (got < 0) {
      failed = 1;
      break;
    }
    if (got == 0) break;
    int put = dos::write(out, buffer, static_cast<uint16_t>(got));
    if (put < 0 || put < got) failed = 1;  // an error, or a full disk
  }
  if (in >= 0) dos::close(in);
  if (out >= 0) dos::close(out);
  dos::mem_free(buffer);
  if (!failed) return;

  button_colour = kRed;
  draw::clear_device();
  place_line("Error: Copy failed, this error is most likely fatal,", -3, kBoxed, kCentred);
  place_line("Please take note of this file:", 0, kBoxed, kCentred);
  place_line(destination_path, 3, kBoxed, kCentred);
  button_colour = kBlue;
  TextRect quit = place_option("", " Quit", "   the update program.", nullptr, 12);
  TextRect attempt = place_option("", " Attempt", "   to continue despite error.", nullptr, 15);
  // Coming back means the user chose to go on. The function then returns as after a good copy, so
  // callers do not learn of the failure.
  choose_of_two(attempt, quit, quit, 2);  // Quit does not come back
}

void copy_update_file(const char* name, const char* destination_dir, int16_t disk,
                      const char* source_dir) {
  char directory[80] = {};
  char destination[80] = {};
  char source[80] = {};
  locate_source_file(name, disk, destination_dir, source_dir);
  join_text(directory, destination_dir, "", "");
  size_t len = std::strlen(directory);
  // Accepts the directory with or without its backslash: "C:\SIMS\" is trimmed here, and the join
  // below adds one back.
  if (len > 0 && directory[len - 1] == '\\') directory[len - 1] = 0;
  join_text(destination, directory, "\\", name);
  // No separator is added, so source_dir must bring its own trailing backslash.
  join_text(source, source_dir, name, "");
  copy_file_bytes(source, destination);
}

void fail_update_step() {
  timer::delay_ms(kFailurePauseMs);
  finish_update(kUpdateUnsuccessful);
}

void apply_patch(const char* patch_file, const char* patch_dir, const char* expected_output,
                 uint32_t start, const char* source_dir, int16_t disk) {
  locate_source_file(patch_file, disk, patch_dir, source_dir);
  if (test_mode != 0) {
    clear_panel(kClearWorkArea);
    place_line("    Test Mode   ", 0, kBoxed, kCentred);
    place_line(patch_file, 3, kBoxed, kCentred);
    place_line("Press any  key to continue", 6, kBoxed, kCentred);
    kbd::read_key();
    return;
  }
  // Updated before show_patch_progress, which draws the elapsed-time line.
  elapsed_seconds = static_cast<int32_t>(dos::time_seconds() - start);
  show_patch_progress(patch_file);
  char space_path[80] = {};
  join_text(space_path, patch_dir, "", "");
  check_disk_space(space_path, kSpaceDisplay);
  // The only abort poll in this step, placed before anything is copied or patched.
  poll_abort();
  copy_update_file(patch_file, patch_dir, disk, source_dir);

  // The patch directory always ends in its backslash; the tool takes it without.
  char directory[80] = {};
  join_text(directory, patch_dir, "", "");
  size_t len = std::strlen(directory);
  if (len > 0) directory[len - 1] = 0;
  // The longest case just fits: 17 characters up to the directory, 49 for a 41-character
  // installation path plus WPNSDATA, a space, and a 12-character file name make 79.
  char command[80] = {};
  int wanted =
      std::snprintf(command, sizeof command, "gopatch.exe /NOI %s %s", directory, patch_file);
  // A cut command line would patch the wrong directory; run_update keeps
  // paths short enough, so this only guards direct callers.
  if (wanted < 0 || wanted > 79) abort_update();
  console::window(5, 23, 80, 25);
  // A tool that could not be started did not patch, whatever the output
  // file says (it may be there from before).
  int started = shell::run(command);
  // fail_update_step does not return, so the lines below run only after a patch that passed both
  // tests.
  if (started < 0 || check_patch_output(directory, expected_output) == 0) fail_update_step();

  dos::remove(patch_file);
}
