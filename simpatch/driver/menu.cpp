// The main menu: status line, the installation path edited in place, and
// the Update, Search, View and Quit options.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "machine/input/keys.h"
#include "simpatch/driver/driver.h"
#include "simpatch/location/location.h"
#include "simpatch/readme/readme.h"
#include "simpatch/screen/screen.h"

namespace {

constexpr const char kOptionLabel[] = "       ";  // 7 blanks

enum : int16_t { kUpdate = 1, kSearch = 2, kView = 3, kQuit = 4 };
using namespace kbd::keys;
constexpr int16_t kKeyClick = 1;  // a click counts as this key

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
  place_line(path, 0, kBoxed, kInputField);
}

int16_t path_length(const char* path) {
  return static_cast<int16_t>(std::strlen(path));
}

// One call of show_main_menu: the path and its status, the options drawn,
// the current option and the edit state.
struct MainMenu {
  char* path;
  int16_t status;
  char update_text[120];
  TextRect update, search, view, quit;
  int16_t current;
  bool editing;
  int16_t width_limit;
};

// The menu drawn from scratch, the pointer on Update (a path found ready)
// or on Search, no key left waiting.
void draw_main_menu(MainMenu& m) {
  char text[120];
  cursor_index = path_length(m.path);
  clear_panel(kClearWorkArea);
  show_path_status(m.status);
  place_line(m.path, 0, kBoxed, kHighlighted);
  std::snprintf(text, sizeof text, "Use the keyboard to edit the path to your %s directory,",
                product_name());
  place_line(text, 3, kPlain, kCentred);
  place_line("or select one of the following options:", 5, kPlain, kCentred);
  std::snprintf(m.update_text, sizeof m.update_text, "   %s in this directory.", product_name());

  if (m.status < 0) text_colour = kDarkGrey;
  m.update = place_option(kOptionLabel, " Update", m.update_text, nullptr, 9);
  if (m.status < 0) text_colour = kYellow;
  m.search = place_option(kOptionLabel, " Search", "   other directories or drives.", nullptr, 12);
  m.view = place_option(kOptionLabel, " View", "   the 'readme' file.", nullptr, 15);
  m.quit = place_option(kOptionLabel, " Quit", "   the update program.", nullptr, 18);

  if (m.status > 0) {
    point_at(m.update, 1);
    m.current = kUpdate;
  } else {
    point_at(m.search, 1);
    m.current = kSearch;
  }
  while (kbd::key_waiting()) kbd::read_key();

  m.width_limit = static_cast<int16_t>(draw::max_x() - draw::text_width("veltra.exe.pooh"));
  m.editing = false;
}

// Editing begins: the Update option looks normal again and the path
// becomes an input field.
void begin_editing(MainMenu& m) {
  m.editing = true;
  place_option(kOptionLabel, " Update", m.update_text, nullptr, 9);
  draw_path_field(m.path);
}

void to_update(MainMenu& m, int16_t move) {
  m.current = kUpdate;
  point_at(m.update, move);
}

// One input: while editing, the cursor blinks until a key or a press of the
// left button (a click, key code 1).
int16_t read_menu_input(const MainMenu& m, int16_t* key) {
  int16_t state;
  *key = 0;
  if (m.editing && blink_wait() == 1) {
    state = 1;
    *key = kKeyClick;
  } else {
    state = wait_key_or_click(key);
  }
  hide_pointer();
  if (*key == ';') *key = ':';
  return state;
}

void step_option(MainMenu& m, int16_t direction) {
  m.current = step_selection(m.current, direction, 4, m.update, m.search, m.view, m.quit, m.quit);
}

// A special key (0 and a scan code) other than the option steps: an editing
// key.
void editing_key(MainMenu& m, int16_t scan, int16_t length) {
  switch (scan) {
    case kScanHome:
      cursor_index = 0;
      if (!m.editing) begin_editing(m);
      break;
    case kScanEnd:
      cursor_index = length;
      if (!m.editing) begin_editing(m);
      break;
    case kScanLeft:
      if (!m.editing) {
        cursor_index = length > 0 ? static_cast<int16_t>(length - 1) : 0;
        begin_editing(m);
      } else if (cursor_index > 0) {
        --cursor_index;
      }
      break;
    case kScanRight:
      if (!m.editing) {
        cursor_index = length;
        begin_editing(m);
      } else if (cursor_index < length) {
        ++cursor_index;
      }
      break;
    case kScanDelete:
      m.status = kPathNotFound;
      if (!m.editing) {
        begin_editing(m);
      } else {
        edit_path(m.path, cursor_index, length, kEditDelete);
        draw_path_field(m.path);
      }
      break;
    default:
      if (!m.editing) {
        m.status = kPathNotFound;
        begin_editing(m);
      }
      break;
  }
}

// Key 0: its scan code steps the options or is an editing key.
void special_key(MainMenu& m, int16_t length) {
  int16_t scan = 0;
  const int16_t scan_state = wait_key_or_click(&scan);
  if (scan == kScanUp || scan == kScanShiftTab) {
    step_option(m, 0);
    return;
  }
  if (scan == kScanDown) {
    step_option(m, 1);
    return;
  }
  editing_key(m, scan, length);
  if (scan_state == 0) {
    to_update(m, 1);
  } else {
    // The scan code's read ended on a click: the pointer stays where it
    // is, but is shown again so that the next wait can hide it.
    point_at(m.update, 0);
  }
  place_cursor(m.path, 0);
}

void backspace_key(MainMenu& m, int16_t length) {
  m.status = kPathNotFound;
  if (!m.editing) {
    if (length > 0) m.path[length - 1] = 0;
    begin_editing(m);
    cursor_index = path_length(m.path);
    draw_path_field(m.path);
  } else if (cursor_index > 0) {
    edit_path(m.path, cursor_index, length, kKeyBackspace);
    --cursor_index;
    draw_path_field(m.path);
  }
  to_update(m, 1);
}

// A path character: untouched, it replaces the path; editing, it is
// inserted at the cursor unless the path is as wide as the field allows.
void path_key(MainMenu& m, int16_t key, int16_t width, int16_t length) {
  if (!m.editing) {
    m.status = kPathNotFound;
    m.path[0] = upper(key);
    m.path[1] = 0;
    begin_editing(m);
    cursor_index = 1;
    draw_path_field(m.path);
    to_update(m, 1);
  } else if (width >= m.width_limit) {
    point_at(m.update, 0);  // dropped: the pointer shows again where it was
  } else {
    m.status = kPathNotFound;
    if (length + 1 > kMaxPath) {
      place_line("Warning! String too long", 3, kBoxed, kCentred);
    } else {
      edit_path(m.path, cursor_index, length, upper(key));
      ++cursor_index;
      draw_path_field(m.path);
    }
    to_update(m, 1);
  }
}

}  // namespace

void main_menu(char* path, int16_t status, const char* source_dir) {
  do {
    status = show_main_menu(path, status, source_dir);
  } while (status != kMenuStartUpdate);
}

void show_path_status(int16_t status) {
  char text[100];
  clear_panel(kClearWorkArea);
  if (status < 1) button_colour = kRed;
  switch (status) {
    case kPathReady:
      std::snprintf(text, sizeof text, "%s found in, ", product_name());
      place_line(text, -3, kPlain, kCentred);
      break;
    case kPathNotFound:
      std::snprintf(text, sizeof text, "%s not found in, ", product_name());
      place_line(text, -3, kBoxed, kCentred);
      break;
    case kPathBadDrive:
      place_line("Invalid Drive chosen,", -3, kBoxed, kCentred);
      break;
    case kPathNoSpace:
      place_line("Disk Space not available on chosen drive,", -3, kBoxed, kCentred);
      break;
    case kPathOnFloppy:
      place_line("You cannot update on the floppy drive,", -3, kBoxed, kCentred);
      break;
    case kPathWrongVersion:
      std::snprintf(text, sizeof text, "Invalid version of %s ", product_name());
      place_line(text, -3, kBoxed, kCentred);
      break;
    case kSearchNotWhole:
      place_line("Not enough memory to search the whole drive,", -3, kBoxed, kCentred);
      break;
    case kPathTooLong:
      std::snprintf(text, sizeof text, "Path to %s directory exceeds string limits.",
                    product_name());
      place_line(text, -3, kBoxed, kCentred);
      break;
    default:
      break;
  }
  button_colour = kBlue;
}

int16_t edit_path(char* path, int16_t position, int16_t length, int16_t code) {
  if (position < 0 || position > length) return length;
  if (code == kEditDelete) {
    if (position >= length) return length;
    std::memmove(path + position, path + position + 1, static_cast<size_t>(length - position));
    return static_cast<int16_t>(length - 1);
  }
  if (code == kKeyBackspace) {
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
  MainMenu m{};
  m.path = path;
  m.status = status;
  draw_main_menu(m);

  for (;;) {
    const int16_t width = static_cast<int16_t>(draw::text_width(m.path));
    const int16_t length = path_length(m.path);
    int16_t key;
    const int16_t state = read_menu_input(m, &key);

    if (chosen(m.view, state, key)) {
      view_readme(source_dir);
      clear_panel(kClearWithBorder);
      return m.status;
    }
    if (chosen(m.quit, state, key) || key == kKeyCtrlQ) abort_update();
    if (chosen(m.search, state, key)) return search_dialog(m.path, m.status);
    if (chosen(m.update, state, key)) {
      return m.status == kPathReady ? kMenuStartUpdate : check_directory(m.path);
    }

    if (key == kKeyTab) {
      step_option(m, 1);
    } else if (key == 0) {
      special_key(m, length);
    } else if (key == kKeyBackspace) {
      backspace_key(m, length);
    } else if (is_path_character(key)) {
      path_key(m, key, width, length);
    } else if (key == kKeyClick || m.editing) {
      point_at(m.update, 0);  // nothing happens
    } else {
      m.status = kPathNotFound;
      point_at(m.update, 1);
    }
  }
}
