// The updater's run state: the plain globals every part of the program
// reads. One instance for the run, reset with the machine (tests reset it
// for every case). The names below are the globals themselves.
#pragma once

#include <cstdint>

struct TextRect {
  int16_t left, top, right, bottom;
};

// The boxed line drawn last: a box drawn again in the same place with
// nothing else on the screen changed since needs only its old text wiped.
struct DrawnBox {
  int16_t drawn = 0;  // 1: a box with its text, as described here
  int16_t width = 0;
  int16_t y = 0;
  int16_t offset = 0;
  int16_t colour = 0;
  TextRect text = {0, 0, 0, 0};  // where the text went in it
  uint64_t stand[3] = {};        // the screen's stand once the text was drawn
};

// A reader of the drive search's waiting list: where it stands in the
// chunks, and the entry it read last.
struct ListCursor {
  int32_t taken = 0;          // entries read and done with
  int32_t chunk = 0;          // the chunk it reads
  uint16_t offset = 0;        // the next entry's byte in it
  int32_t loaded = -1;        // the chunk held in the reader's own buffer
  uint16_t loaded_bytes = 0;  // its length
  char path[80] = {};         // the entry read last
};

struct RunState {
  // Start-up and run modes.
  int16_t run_mode = 0;   // 0 floppy, 1 inside an installation, 2 elsewhere on a hard disk
  char source_drive = 0;  // upper-case letter the program was started from
  int16_t test_mode = 0;
  char* dir_list = nullptr;  // the search's waiting list: three chunks
  int16_t dir_list_allocated = 1;

  // Installation probe.
  int16_t installed_products = 0;  // bit 1 Veltra, bit 2 Korvix
  char last_drive = 'C';

  // Disk-space check.
  int32_t required_kb = 5120;
  uint32_t baseline_kb = 0;

  // Drive search: the folders found, in the order found, written as
  // entries into chunks; the chunk being written and the one each reader
  // reads are in dir_list, chunks between wait in files in TEMP.
  int32_t list_end = 0;  // entries written
  int32_t write_chunk = 0;
  uint16_t write_fill = 0;
  char write_last[80] = {};    // the entry written last
  ListCursor probe_cursor;     // probe_cursor.taken is probe_index
  ListCursor expand_cursor;    // expand_cursor.taken is expand_index
  int16_t expand_pending = 0;  // the expand cursor's entry is read but not yet listed
  int16_t list_short = 0;      // a folder could not be kept: the walk is not whole
  char found_on_drive[26] = {};
  char last_searched_drive = 'C';

  // Update.
  uint32_t start_time = 0;
  int32_t elapsed_seconds = 0;
  TextRect abort_hint_rect = {0, 0, 0, 0};

  // Screen layout.
  int16_t text_colour = 14;
  int16_t panel_colour = 7;
  int16_t button_colour = 1;
  int16_t band_width = 0;
  DrawnBox last_box;
  int16_t cursor_index = 0;
  int16_t cursor_x = 0;
  int16_t cursor_y = 0;

  // Pointer.
  int16_t mouse_present = 0;
  int16_t pointer_x = 0;
  int16_t pointer_y = 0;
  void* arrow_save = nullptr;
  int16_t pointer_shown = 0;  // point_at showed the pointer and no hide_pointer has taken it away
};

extern RunState run_state;
void reset_run_state();

inline int16_t& run_mode = run_state.run_mode;
inline char& source_drive = run_state.source_drive;
inline int16_t& test_mode = run_state.test_mode;
inline char*& dir_list = run_state.dir_list;
inline int16_t& dir_list_allocated = run_state.dir_list_allocated;
inline int16_t& installed_products = run_state.installed_products;
inline char& last_drive = run_state.last_drive;
inline int32_t& required_kb = run_state.required_kb;
inline uint32_t& baseline_kb = run_state.baseline_kb;
inline int32_t& list_end = run_state.list_end;
inline int32_t& write_chunk = run_state.write_chunk;
inline uint16_t& write_fill = run_state.write_fill;
inline char (&write_last)[80] = run_state.write_last;
inline ListCursor& probe_cursor = run_state.probe_cursor;
inline ListCursor& expand_cursor = run_state.expand_cursor;
inline int32_t& probe_index = run_state.probe_cursor.taken;
inline int32_t& expand_index = run_state.expand_cursor.taken;
inline int16_t& expand_pending = run_state.expand_pending;
inline int16_t& list_short = run_state.list_short;
inline char (&found_on_drive)[26] = run_state.found_on_drive;
inline char& last_searched_drive = run_state.last_searched_drive;
inline uint32_t& start_time = run_state.start_time;
inline int32_t& elapsed_seconds = run_state.elapsed_seconds;
inline TextRect& abort_hint_rect = run_state.abort_hint_rect;
inline int16_t& text_colour = run_state.text_colour;
inline int16_t& panel_colour = run_state.panel_colour;
inline int16_t& button_colour = run_state.button_colour;
inline int16_t& band_width = run_state.band_width;
inline DrawnBox& last_box = run_state.last_box;
inline int16_t& cursor_index = run_state.cursor_index;
inline int16_t& cursor_x = run_state.cursor_x;
inline int16_t& cursor_y = run_state.cursor_y;
inline int16_t& mouse_present = run_state.mouse_present;
inline int16_t& pointer_x = run_state.pointer_x;
inline int16_t& pointer_y = run_state.pointer_y;
inline void*& arrow_save = run_state.arrow_save;
inline int16_t& pointer_shown = run_state.pointer_shown;
