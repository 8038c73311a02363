// The readme viewer: readme.txt from the start directory, page by page.
#include "simpatch/readme/readme.h"

#include <cstdio>

#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/shared.h"

namespace {

constexpr int kLineChars = 119;   // a line buffer of 120 bytes
constexpr int16_t kPageEnd = 32;  // last line count that still fits on a page
constexpr const char kPromptLabel[] = "               ";  // 15 blanks

enum : int16_t { kMore = 1, kEsc = 2, kQuit = 3 };

// The open file; every way out of the viewer closes it.
struct ReadmeFile {
  int handle = -1;
  // The byte read ahead after a run of newlines (-1: none).
  int pending = -1;
  bool at_end = false;

  ~ReadmeFile() { close(); }
  void close() {
    if (handle >= 0) dos::close(handle);
    handle = -1;
  }
  int next() {
    if (pending >= 0) {
      const int c = pending;
      pending = -1;
      return c;
    }
    const int c = dos::getc(handle);
    if (c < 0) at_end = true;
    return c;
  }
};

// One line: the characters up to the next newline, then the whole run of
// newlines after it, whose count goes to *newlines. A line longer than the
// buffer keeps its first 119 characters; the rest of it up to the newline is
// skipped (past the screen's right edge anyway). A zero byte shows as a
// blank so the characters after it are not lost.
// Returns false when the file held nothing more at all.
bool read_line(ReadmeFile& file, char* line, int* newlines) {
  int length = 0;
  int c = file.next();
  if (c < 0) {
    line[0] = 0;
    *newlines = 0;
    return false;
  }
  while (c >= 0 && c != '\n') {
    if (length < kLineChars) line[length++] = c == 0 ? ' ' : static_cast<char>(c);
    c = file.next();
  }
  line[length] = 0;
  int count = 0;
  while (c == '\n') {
    ++count;
    c = file.next();
  }
  if (c >= 0) file.pending = c;
  *newlines = count;
  return true;
}

// Returns to show the next page; Esc and Quit do not come back here.
enum class PageAnswer { Next, Leave };

PageAnswer page_prompt(ReadmeFile& file, int16_t* selection) {
  const TextRect esc = place_option("                       ", " ESC", "", nullptr, 18);
  const TextRect more = place_option("        ", " More...", "", nullptr, 18);
  const TextRect quit =
      place_option("                                    ", " Quit", "", nullptr, 18);
  point_at(more, 1);
  for (;;) {
    while (kbd::key_waiting()) kbd::read_key();
    int16_t key = 0;
    const int16_t state = wait_key_or_click(&key);
    hide_pointer();

    if (key == 9) {
      *selection = step_selection(*selection, 1, 3, more, esc, quit, quit, quit);
      continue;
    }
    if (key == 0) {
      const int scan = kbd::read_key();
      if (scan == 72 || scan == 75 || scan == 15) {
        *selection = step_selection(*selection, 0, 3, more, esc, quit, quit, quit);
      } else if (scan == 80 || scan == 77) {
        *selection = step_selection(*selection, 1, 3, more, esc, quit, quit, quit);
      } else {
        point_at(more, 0);
      }
      continue;
    }
    if (pointer_in_rect(esc, state) == 1 || key == 27 ||
        (key == 13 && pointer_in_rect(esc, 1) == 1)) {
      file.close();
      return PageAnswer::Leave;
    }
    if (pointer_in_rect(quit, state) == 1 || (key == 13 && pointer_in_rect(quit, 1) == 1)) {
      file.close();
      draw::clear_device();
      abort_update();
    }
    if (pointer_in_rect(more, state) == 1 || (key == 13 && pointer_in_rect(more, 1) == 1)) {
      return PageAnswer::Next;
    }
    point_at(more, 0);
  }
}

}  // namespace

void view_readme(const char* start_directory) {
  char path[80];
  std::snprintf(path, sizeof path, "%sreadme.txt", start_directory);

  ReadmeFile file;
  draw::clear_device();
  file.handle = dos::open_read(path, dos::Mode::Text);
  while (file.handle < 0) {
    place_line("Please insert Update disk 1", -3, kBoxed, kCentred);
    place_line("in order to view the readme file.", 0, kBoxed, kCentred);
    const TextRect go_on =
        place_option(kPromptLabel, " Continue...", "                ", nullptr, 9);
    const TextRect quit = place_option(kPromptLabel, " Quit", "  the update program.", nullptr, 12);
    const TextRect skip = place_option(kPromptLabel, " Skip", "  the readme display.", nullptr, 15);
    beep();
    if (choose_of_two(go_on, quit, skip, 3) == 1) return;
    file.handle = dos::open_read(path, dos::Mode::Text);
    draw::clear_device();
  }

  int16_t selection = kMore;
  int16_t line_count = 0;
  char line[kLineChars + 1];
  while (!file.at_end) {
    if (line_count > kPageEnd) {
      if (page_prompt(file, &selection) == PageAnswer::Leave) return;
      line_count = 0;
      draw::clear_device();
    }
    int newlines = 0;
    if (!read_line(file, line, &newlines)) break;
    int32_t next;
    if (line[0] == 0 && newlines > 0) {
      // Newlines with no text before them (the start of the file): each
      // one is an empty line.
      next = static_cast<int32_t>(line_count) + newlines;
    } else {
      place_line(line, static_cast<int16_t>(line_count - 18), kPlain, 0);
      next = static_cast<int32_t>(line_count) + newlines + 1;
    }
    line_count = static_cast<int16_t>(next > 32767 ? 32767 : next);
  }
  file.close();

  const TextRect r = place_line("Press any key to continue.", 18, kBoxed, kCentred);
  point_at(r, 1);
  int16_t key = 0;
  wait_key_or_click(&key);
  hide_pointer();
}
