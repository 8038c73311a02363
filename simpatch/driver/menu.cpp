// The main menu: status line, the installation path edited in place, and
// the Update, Search, View and Quit options.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "simpatch/driver/driver.h"
#include "simpatch/location/location.h"
#include "simpatch/readme/readme.h"
#include "simpatch/screen/screen.h"

namespace {

constexpr const char kOptionLabel[] = "       ";  // 7 blanks
constexpr int16_t kMaxPath = 79;

enum : int16_t { kUpdate = 1, kSearch = 2, kView = 3, kQuit = 4 };
enum : int16_t { kKeyClick = 1, kKeyBackspace = 8, kKeyTab = 9, kKeyEnter = 13, kKeyCtrlQ = 17 };
enum : int16_t {
  kScanShiftTab = 15,
  kScanHome = 71,
  kScanUp = 72,
  kScanLeft = 75,
  kScanRight = 77,
  kScanEnd = 79,
  kScanDown = 80,
  kScanDelete = 83
};

bool is_path_character(int16_t key) {
  if (key >= 'A' && key <= 'Z') return true;
  if (key >= 'a' && key <= 'z') return true;
  if (key >= '0' && key <= '9') return true;
  return key == '\\' || key == '_' || key == '-' || key == '.' || key == '/' || key == ':';
}

char upper(int16_t key) {
  return static_cast<char>(std::toupper(key));
}

// Enter lands on the option under the pointer; a click must hit it.
bool chosen(TextRect r, int16_t state, int16_t key) {
  return pointer_in_rect(r, state) == 1 || (key == kKeyEnter && pointer_in_rect(r, 1) == 1);
}

void draw_path_field(const char* path) {
  place_line(path, 0, 1, -3);
}

int16_t path_length(const char* path) {
  return static_cast<int16_t>(std::strlen(path));
}

}  // namespace

void main_menu(char* path, int16_t status, const char* source_dir) {
  do {
    status = show_main_menu(path, status, source_dir);
  } while (status != 4);
}

void show_path_status(int16_t status) {
  char text[100];
  clear_panel(0);
  if (status < 1) button_colour = 4;
  switch (status) {
    case 3:
      std::snprintf(text, sizeof text, "%s found in, ", product_name());
      place_line(text, -3, 0, -1);
      break;
    case -1:
      std::snprintf(text, sizeof text, "%s not found in, ", product_name());
      place_line(text, -3, 1, -1);
      break;
    case -3:
      place_line("Invalid Drive chosen,", -3, 1, -1);
      break;
    case -4:
      place_line("Disk Space not available on chosen drive,", -3, 1, -1);
      break;
    case -5:
      place_line("You cannot update on the floppy drive,", -3, 1, -1);
      break;
    case -6:
      std::snprintf(text, sizeof text, "Invalid version of %s ", product_name());
      place_line(text, -3, 1, -1);
      break;
    case -7:
      std::snprintf(text, sizeof text, "Path to %s directory exceeds string limits.",
                    product_name());
      place_line(text, -3, 1, -1);
      break;
    default:
      break;
  }
  button_colour = 1;
}

int16_t edit_path(char* path, int16_t position, int16_t length, int16_t code) {
  if (position < 0 || position > length) return length;
  if (code == 0) {
    if (position >= length) return length;
    std::memmove(path + position, path + position + 1, static_cast<size_t>(length - position));
    return static_cast<int16_t>(length - 1);
  }
  if (code == 8) {
    if (position == 0) return length;
    std::memmove(path + position - 1, path + position, static_cast<size_t>(length - position + 1));
    return static_cast<int16_t>(length - 1);
  }
  if (length >= kMaxPath) return length;  // the buffer holds 79 characters
  std::memmove(path + position + 1, path + position, static_cast<size_t>(length - position + 1));
  path[position] = static_cast<char>(code);
  return static_cast<int16_t>(length + 1);
}

int16_t show_main_menu(char* path, int16_t status, const char* source_dir) {
  char text[120];
  char update_text[120];

  cursor_index = path_length(path);
  clear_panel(0);
  show_path_status(status);
  place_line(path, 0, 1, -2);
  std::snprintf(text, sizeof text, "Use the keyboard to edit the path to your %s directory,",
                product_name());
  place_line(text, 3, 0, -1);
  place_line("or select one of the following options:", 5, 0, -1);
  std::snprintf(update_text, sizeof update_text, "   %s in this directory.", product_name());

  if (status < 0) text_colour = 8;
  const TextRect update = place_option(kOptionLabel, " Update", update_text, nullptr, 9);
  if (status < 0) text_colour = 14;
  const TextRect search =
      place_option(kOptionLabel, " Search", "   other directories or drives.", nullptr, 12);
  const TextRect view = place_option(kOptionLabel, " View", "   the 'readme' file.", nullptr, 15);
  const TextRect quit = place_option(kOptionLabel, " Quit", "   the update program.", nullptr, 18);

  int16_t current;
  if (status > 0) {
    point_at(update, 1);
    current = kUpdate;
  } else {
    point_at(search, 1);
    current = kSearch;
  }
  while (kbd::key_waiting()) kbd::read_key();

  const int16_t width_limit =
      static_cast<int16_t>(draw::max_x() - draw::text_width("veltra.exe.pooh"));
  bool editing = false;

  // Editing begins: the Update option looks normal again and the path
  // becomes an input field.
  auto begin_editing = [&]() {
    editing = true;
    place_option(kOptionLabel, " Update", update_text, nullptr, 9);
    draw_path_field(path);
  };
  auto to_update = [&](int16_t move) {
    current = kUpdate;
    point_at(update, move);
  };

  for (;;) {
    const int16_t width = static_cast<int16_t>(draw::text_width(path));
    int16_t length = path_length(path);

    int16_t key = 0;
    int16_t state;
    if (editing && blink_wait() == 1) {
      state = 1;
      key = kKeyClick;
    } else {
      state = wait_key_or_click(&key);
    }
    hide_pointer();

    if (key == ';') key = ':';

    if (chosen(view, state, key)) {
      view_readme(source_dir);
      clear_panel(1);
      return status;
    }
    if (chosen(quit, state, key) || key == kKeyCtrlQ) abort_update();
    if (chosen(search, state, key)) return search_dialog(path, status);
    if (chosen(update, state, key)) return status == 3 ? 4 : check_directory(path);

    if (key == kKeyTab) {
      current = step_selection(current, 1, 4, update, search, view, quit, quit);
      continue;
    }

    if (key == 0) {
      int16_t scan = 0;
      const int16_t scan_state = wait_key_or_click(&scan);
      if (scan == kScanUp || scan == kScanShiftTab) {
        current = step_selection(current, 0, 4, update, search, view, quit, quit);
        continue;
      }
      if (scan == kScanDown) {
        current = step_selection(current, 1, 4, update, search, view, quit, quit);
        continue;
      }
      switch (scan) {
        case kScanHome:
          cursor_index = 0;
          if (!editing) begin_editing();
          break;
        case kScanEnd:
          cursor_index = length;
          if (!editing) begin_editing();
          break;
        case kScanLeft:
          if (!editing) {
            cursor_index = length > 0 ? static_cast<int16_t>(length - 1) : 0;
            begin_editing();
          } else if (cursor_index > 0) {
            --cursor_index;
          }
          break;
        case kScanRight:
          if (!editing) {
            cursor_index = length;
            begin_editing();
          } else if (cursor_index < length) {
            ++cursor_index;
          }
          break;
        case kScanDelete:
          status = -1;
          if (!editing) {
            begin_editing();
          } else {
            length = edit_path(path, cursor_index, length, 0);
            draw_path_field(path);
          }
          break;
        default:
          if (!editing) {
            status = -1;
            begin_editing();
          }
          break;
      }
      if (scan_state == 0) {
        to_update(1);
      } else {
        // The scan code's read ended on a click: the pointer stays where it
        // is, but is shown again so that the next wait can hide it.
        point_at(update, 0);
      }
      place_cursor(path, 0);
      continue;
    }

    if (key == kKeyBackspace) {
      status = -1;
      if (!editing) {
        if (length > 0) path[length - 1] = 0;
        begin_editing();
        cursor_index = path_length(path);
        draw_path_field(path);
      } else if (cursor_index > 0) {
        length = edit_path(path, cursor_index, length, kKeyBackspace);
        --cursor_index;
        draw_path_field(path);
      }
      to_update(1);
      continue;
    }

    if (is_path_character(key)) {
      if (!editing) {
        status = -1;
        path[0] = upper(key);
        path[1] = 0;
        begin_editing();
        cursor_index = 1;
        draw_path_field(path);
        to_update(1);
      } else if (width >= width_limit) {
        point_at(update, 0);  // dropped: the pointer shows again where it was
      } else {
        status = -1;
        if (length + 1 > kMaxPath) {
          place_line("Warning! String too long", 3, 1, -1);
        } else {
          edit_path(path, cursor_index, length, upper(key));
          ++cursor_index;
          draw_path_field(path);
        }
        to_update(1);
      }
      continue;
    }

    if (key == kKeyClick || editing) {
      point_at(update, 0);  // nothing happens
    } else {
      status = -1;
      point_at(update, 1);
    }
  }
}
