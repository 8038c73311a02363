// The updater's run state: the plain globals every part of the program
// reads. One instance for the run, reset with the machine (tests reset it
// for every case). The names below are the globals themselves.
#pragma once

#include <cstdint>

struct TextRect {
  int16_t left, top, right, bottom;
};

struct RunState {
  // Start-up and run modes.
  int16_t run_mode = 0;   // 0 floppy, 1 inside an installation, 2 elsewhere on a hard disk
  char source_drive = 0;  // upper-case letter the program was started from
  int16_t test_mode = 0;
  char (*dir_list)[80] = nullptr;  // 160 entries of 80 characters
  int16_t dir_list_allocated = 1;

  // Installation probe.
  int16_t installed_products = 0;  // bit 1 Veltra, bit 2 Korvix
  char last_drive = 'C';

  // Disk-space check.
  int32_t required_kb = 5120;
  uint32_t baseline_kb = 0;

  // Drive search.
  int16_t list_end = 0;
  int16_t probe_index = 0;
  int16_t expand_index = 0;
  int16_t dir_list_capacity = 160;  // entries dir_list holds; grows when full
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
inline char (*&dir_list)[80] = run_state.dir_list;
inline int16_t& dir_list_allocated = run_state.dir_list_allocated;
inline int16_t& installed_products = run_state.installed_products;
inline char& last_drive = run_state.last_drive;
inline int32_t& required_kb = run_state.required_kb;
inline uint32_t& baseline_kb = run_state.baseline_kb;
inline int16_t& list_end = run_state.list_end;
inline int16_t& probe_index = run_state.probe_index;
inline int16_t& expand_index = run_state.expand_index;
inline int16_t& dir_list_capacity = run_state.dir_list_capacity;
inline char (&found_on_drive)[26] = run_state.found_on_drive;
inline char& last_searched_drive = run_state.last_searched_drive;
inline uint32_t& start_time = run_state.start_time;
inline int32_t& elapsed_seconds = run_state.elapsed_seconds;
inline TextRect& abort_hint_rect = run_state.abort_hint_rect;
inline int16_t& text_colour = run_state.text_colour;
inline int16_t& panel_colour = run_state.panel_colour;
inline int16_t& button_colour = run_state.button_colour;
inline int16_t& band_width = run_state.band_width;
inline int16_t& cursor_index = run_state.cursor_index;
inline int16_t& cursor_x = run_state.cursor_x;
inline int16_t& cursor_y = run_state.cursor_y;
inline int16_t& mouse_present = run_state.mouse_present;
inline int16_t& pointer_x = run_state.pointer_x;
inline int16_t& pointer_y = run_state.pointer_y;
inline void*& arrow_save = run_state.arrow_save;
inline int16_t& pointer_shown = run_state.pointer_shown;
