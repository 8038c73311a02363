// Update-disk prompts: finding a file on the disk in the drive, and asking
// for the next update disk.
#include <cstdio>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/input/input.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/shared.h"
#include "simpatch/update/update.h"

// Returns silently when the file opens at once. Otherwise the dialog holds the run until the file
// is found or the user picks Attempt; Quit ends the program. The caller is not told which of these
// happened, so its copy must cope with a file that is still missing.
void locate_source_file(const char* name, int16_t disk, const char* directory,
                        const char* source_dir) {
  char path[80] = {};
  join_text(path, source_dir, name, "");
  console::window(5, 23, 80, 25);
  int handle = dos::open_read(path, dos::Mode::Binary);
  if (handle >= 0) {
    dos::close(handle);
    return;
  }

  char text[80];
  clear_panel(kClearWorkArea);
  button_colour = kRed;
  place_line("Error, cannot locate file:", -3, kBoxed, kCentred);
  place_line(name, 0, kBoxed, kCentred);
  button_colour = kGreen;
  std::snprintf(text, sizeof text, " Please check that Update disk %i ", disk);
  place_line(text, 3, kBoxed, kCentred);
  place_line("is inserted in your floppy drive", 6, kBoxed, kCentred);
  TextRect try_again = place_option("", " Try", "   again.", nullptr, 12);
  TextRect quit = place_option("", " Quit", "   the update program.", nullptr, 15);
  TextRect attempt = place_option("", " Attempt", "   to continue despite error.", nullptr, 18);
  beep();
  point_at(try_again, 1);

  // The choices are numbered from the top: 1 Try, 2 Quit, 3 Attempt. The start value matches the
  // point_at above.
  int16_t selection = 1;
  int16_t attempted = 0;
  int16_t shown = 1;  // every point_at gets exactly one hide_pointer
  for (;;) {
    if (shown) {
      hide_pointer();
      shown = 0;
    }
    if (handle >= 0 || attempted) break;
    selection = step_selection(selection, 2, 3, try_again, quit, attempt, attempt, attempt);
    while (kbd::key_waiting()) kbd::read_key();
    int16_t key = 0;
    int16_t state = wait_key_or_click(&key);
    hide_pointer();
    if (pointer_in_rect(quit, state) == 1 || (key == 13 && pointer_in_rect(quit, 1) == 1)) {
      abort_update();
    }
    if (pointer_in_rect(attempt, state) == 1 || (key == 13 && pointer_in_rect(attempt, 1) == 1)) {
      // The loop ends at its top, after the check of the pointer, with handle still negative.
      attempted = 1;
      continue;
    }
    if (pointer_in_rect(try_again, state) == 1 ||
        (key == 13 && pointer_in_rect(try_again, 1) == 1)) {
      console::window(5, 23, 80, 25);
      // The path is opened afresh at each Try, as the disk may have been changed. A handle that
      // opens stays open until the copying screen is back.
      handle = dos::open_read(path, dos::Mode::Binary);
      if (handle < 0) beep();
      continue;
    }
    if (state != 0) continue;  // a click elsewhere
    int16_t direction = -1;
    if (key == 9) {
      direction = 1;
    } else if (key == 0) {
      // An extended key arrives as 0 followed by its scan code: 80 is Down, 72 is Up and 15 is
      // Shift-Tab. Other extended keys leave direction at -1 and the selection where it was.
      int scan = kbd::read_key();
      if (scan == 80) direction = 1;
      if (scan == 72 || scan == 15) direction = 0;
    }
    if (direction >= 0) {
      selection =
          step_selection(selection, direction, 3, try_again, quit, attempt, attempt, attempt);
      // The pointer now stands at the new choice, so the top of the loop has one hide_pointer to
      // make up for.
      shown = 1;
    }
  }
  // Replaces the dialog and also renews abort_hint_rect for the next poll_abort.
  show_copying_screen(directory);
  if (handle >= 0) dos::close(handle);
}

// The result must replace the caller's start time. Time spent in the missing-file dialog for
// first_file counts as swapping too, because the clock is read again after it.
uint32_t prompt_for_disk(const char* directory, const char* first_file, const char* prompt,
                         int16_t disk, uint32_t start, const char* source_dir) {
  // The time spent swapping disks is the user's, not the update's: it is
  // left out of the elapsed time.
  uint32_t prompt_began = dos::time_seconds();
  clear_panel(kClearWithBorder);
  place_line(prompt, 3, kBoxed, kCentred);
  TextRect go_on = place_option("", " Continue", "", nullptr, 9);
  TextRect quit = place_option("", " Quit", "   the update program.", nullptr, 12);
  beep();
  choose_of_two(go_on, quit, quit, 2);  // Quit does not come back
  locate_source_file(first_file, disk, directory, source_dir);
  // With start 1000 and a prompt lasting from 1100 to 1120, the result is 1020, so at 1120 the
  // update has still taken 100 seconds.
  return start + (dos::time_seconds() - prompt_began);
}
