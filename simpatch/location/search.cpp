// Drive search: a breadth-first walk of a drive's folders, read back from the
// command interpreter's dir listings, probing each folder for the marker.
#include <array>
#include <cstring>
#include <string_view>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/input/input.h"
#include "machine/shell/shell.h"
#include "simpatch/driver/driver.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"

namespace {

const char kListingName[] = "DIR.LST";
const int kEntryBytes = 80;
// The indices are 16-bit; the ring never grows past this.
const int kMostEntries = 16000;

void bottom_band_window() {
  console::window(5, 23, 80, 25);
}

constexpr bool is_letter_or_digit(int c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Characters a DOS name may hold besides letters and digits.
constexpr bool is_name_symbol(int c) {
  return c > 0 && c < 256 &&
         std::string_view("_-$~!#%&'()@^`{}").find(static_cast<char>(c)) != std::string_view::npos;
}

// Asked of every byte of every listing: a table.
constexpr std::array<bool, 256> kNameCharacters = [] {
  std::array<bool, 256> t{};
  for (int i = 0; i < 256; ++i)
    t[static_cast<size_t>(i)] = is_letter_or_digit(i) || is_name_symbol(i);
  return t;
}();

bool is_name_character(int c) {
  return c >= 0 && c < 256 && kNameCharacters[static_cast<size_t>(c)];
}

// A listing line's kept text names a folder when it holds a name character;
// the lines of . and .. hold none.
bool holds_name(const char* text) {
  for (; *text != 0; ++text)
    if (is_name_character(static_cast<unsigned char>(*text))) return true;
  return false;
}

// The listing goes into the machine's TEMP folder, never into the folder
// being listed: a user's own file of that name stays untouched, and a drive
// that cannot be written to can still be listed.
bool listing_path(char* out) {
  const char* temp = dos::env("TEMP");
  if (temp == nullptr || temp[0] == 0) return false;
  size_t n = strlen(temp);
  bool slash = temp[n - 1] == '\\';
  if (n + (slash ? 0 : 1) + strlen(kListingName) > 79) return false;
  strcpy(out, temp);
  if (!slash) strcat(out, "\\");
  strcat(out, kListingName);
  return true;
}

// Make room for one more entry at list_end. Full is when writing there
// would make list_end meet expand_index; the ring then moves into a larger
// block, keeping every waiting entry and its order.
bool make_room() {
  int16_t capacity = dir_list_capacity;
  int16_t next = list_end + 1 >= capacity ? 0 : list_end + 1;
  if (next != expand_index) return true;
  int grown = capacity * 2;
  if (grown > kMostEntries) grown = kMostEntries;
  if (grown <= capacity) return false;
  auto* block =
      static_cast<char(*)[kEntryBytes]>(dos::mem_alloc(static_cast<uint32_t>(grown) * kEntryBytes));
  if (block == nullptr) return false;
  memset(block, 0, static_cast<size_t>(grown) * kEntryBytes);
  memcpy(block, dir_list, static_cast<size_t>(capacity) * kEntryBytes);
  if (list_end < expand_index) {
    // The waiting run wraps: its front part follows the rest.
    memcpy(block[capacity], dir_list[0], static_cast<size_t>(list_end) * kEntryBytes);
    if (probe_index < expand_index) probe_index = static_cast<int16_t>(probe_index + capacity);
    list_end = static_cast<int16_t>(list_end + capacity);
  }
  dos::mem_free(dir_list);
  dir_list = block;
  dir_list_capacity = static_cast<int16_t>(grown);
  return true;
}

void add_entry(const char* directory, const char* name) {
  if (!make_room()) return;  // no memory: the folder is left out, nothing waiting is lost
  strcpy(dir_list[list_end], directory);
  strcat(dir_list[list_end], name);
  list_end = static_cast<int16_t>(list_end + 1);
  if (list_end >= dir_list_capacity) list_end = 0;
}

}  // namespace

int16_t has_letter_or_digit(const char* text) {
  for (; *text != 0; ++text)
    if (is_letter_or_digit(static_cast<unsigned char>(*text))) return 1;
  return -1;
}

void format_listing_name(char* text) {
  size_t n = strlen(text);
  size_t blank = 0;
  while (blank < n && blank < 20 && text[blank] != ' ') ++blank;
  if (blank < n && blank < 20) {
    size_t from = blank;
    while (from < n && text[from] == ' ') ++from;
    size_t to = blank;
    if (from < n) {
      text[to++] = '.';
      for (; from < n; ++from)
        if (text[from] != ' ') text[to++] = text[from];
    }
    text[to] = 0;
  }
  n = strlen(text);
  if (n < 79) {
    text[n] = '\\';
    text[n + 1] = 0;
  }
}

void clear_dir_list() {
  if (dir_list != nullptr)
    memset(dir_list, 0, static_cast<size_t>(dir_list_capacity) * kEntryBytes);
  list_end = 0;
  probe_index = 0;
  expand_index = 0;
}

int16_t read_listing(int handle, const char* folder, TextRect esc_button) {
  auto next = [handle]() {
    int c = dos::getc(handle);
    return c == 0xFF ? -1 : c;
  };

  int c = next();
  int16_t aborted = poll_escape(esc_button);
  while (c != -1 && !aborted) {
    char text[80];
    int kept = 0;
    while (c != -1 && c != '\n' && c != '<') {
      if (is_name_character(c)) {
        if (kept < 79) text[kept++] = static_cast<char>(c);
      } else if (c == ' ' && kept < 19) {
        text[kept++] = ' ';
      }
      c = next();
    }
    text[kept] = 0;
    aborted = poll_escape(esc_button);
    if (c == '<' && holds_name(text) && !aborted) {
      format_listing_name(text);
      if (strlen(folder) + strlen(text) < 80) add_entry(folder, text);
      while (c != -1 && c != '\n') c = next();
    }
    if (!aborted) aborted = poll_escape(esc_button);
    if (c != -1) c = next();
    if (c == -1) aborted = 0;  // an Esc during the last line does not count
  }
  return aborted;
}

int16_t list_directories(const char* directory, TextRect esc_button, int16_t* listing_failed) {
  // The entry may move when the ring grows; work on a copy.
  char folder[80];
  strncpy(folder, directory, 79);
  folder[79] = 0;
  memset(dir_list[list_end], 0, kEntryBytes);

  char listing[80];
  if (!listing_path(listing)) {
    *listing_failed = 1;
    return 0;
  }
  char command[200];
  strcpy(command, "dir ");
  strcat(command, folder);
  size_t n = strlen(command);
  if (strlen(folder) > 3 && command[n - 1] == '\\') command[n - 1] = 0;
  strcat(command, " /a:d>");
  strcat(command, listing);

  bottom_band_window();
  change_directory(folder);
  dos::remove(listing);  // a listing left from before must never be read
  shell::run(command);

  int handle = dos::open_read(listing, dos::Mode::Text);
  if (handle < 0) {
    *listing_failed = 1;
    return 0;
  }
  int16_t aborted = read_listing(handle, folder, esc_button);
  dos::close(handle);
  dos::remove(listing);
  return aborted;
}

int16_t search_drive(char* path, int16_t letter) {
  int16_t listing_failed = 0;
  int16_t aborted = 0;
  int16_t wrapped = 0;

  path[0] = static_cast<char>(letter);
  path[1] = ':';
  path[2] = '\\';
  path[3] = 0;
  dos::set_drive(letter - 'A');

  clear_panel(0);
  bottom_band_window();
  char drive_button[] = " C:\\";
  drive_button[1] = static_cast<char>(letter);
  place_option("Searching Directories on the ", drive_button, "  drive.", nullptr, -3);
  TextRect esc_button = place_option("Hit ", " Esc", "  to abort search.", nullptr, 3);
  place_line(path, 0, 1, -1);
  point_at(esc_button, 0);

  char root[4] = {static_cast<char>(letter), ':', '\\', 0};
  if (list_end == 0) aborted = list_directories(root, esc_button, &listing_failed);

  int16_t found = probe_file(root, kProbeMarker, nullptr);
  if (found != 1) {
    while (found != 1 && expand_index != list_end && !aborted) {
      hide_pointer();
      while (found != 1 && probe_index != list_end && !aborted) {
        found = probe_file(dir_list[probe_index], kProbeMarker, nullptr);
        place_line(dir_list[probe_index], 0, 1, -1);
        probe_index = static_cast<int16_t>(probe_index + 1);
        aborted = poll_escape(esc_button);
        if (probe_index >= dir_list_capacity) {
          probe_index = 0;
          wrapped = 1;
        }
      }
      point_at(esc_button, 0);
      if (!aborted && found != 1) {
        aborted = list_directories(dir_list[expand_index], esc_button, &listing_failed);
        expand_index = static_cast<int16_t>(expand_index + 1);
      }
      if (expand_index >= dir_list_capacity) expand_index = 0;
      bottom_band_window();
      if (!aborted) aborted = poll_escape(esc_button);
    }

    memset(path, 0, 80);
    // A failed listing leaves the path empty, but never hides a find.
    if (!listing_failed || found == 1) {
      int16_t last = static_cast<int16_t>(probe_index - 1);
      if (probe_index == 0) last = wrapped ? static_cast<int16_t>(dir_list_capacity - 1) : 0;
      strcpy(path, dir_list[last]);
    }
  }

  hide_pointer();
  int flag = letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
  if (!listing_failed && expand_index == list_end && found != 1) {
    if (flag < 0 || found_on_drive[flag] == 0) {
      clear_dir_list();
      return found;
    }
    // Start over from the root for the first installation again. The flag
    // goes first, so an installation that has gone cannot restart us forever.
    found_on_drive[flag] = 0;
    clear_dir_list();
    return search_drive(path, letter);
  }
  if (found == 1 && flag >= 0) found_on_drive[flag] = 1;
  return found;
}

int16_t search_dialog(char* path, int16_t status) {
  char letter_text[80] = "c:\\";
  int drive = dos::get_drive();
  letter_text[0] = drive <= 1 ? 'C' : static_cast<char>('A' + drive);

  clear_panel(0);
  place_line("Enter the letter of the drive you wish to search:", -3, 0, -1);
  const char* margin = "      ";
  TextRect search = place_option(margin, " Search", "   this drive now.", nullptr, 9);
  TextRect skip = place_option(margin, " Skip", "   the search.", nullptr, 12);
  TextRect quit = place_option(margin, " Quit", "   the update program.", nullptr, 15);
  TextRect lower = place_option("                              ", " <=", nullptr, nullptr, 0);
  TextRect raise =
      place_option("                                         ", " =>", nullptr, nullptr, 0);

  int16_t selection = 1;
  point_at(search, 1);
  for (;;) {
    char letter_button[6] = " ";
    strcat(letter_button, letter_text);
    place_option("                                   ", letter_button, nullptr, nullptr, 0);
    int16_t key = 0;
    int16_t state = wait_key_or_click(&key);
    hide_pointer();
    auto chosen = [&](TextRect r) {
      return pointer_in_rect(r, state) == 1 || (key == 13 && pointer_in_rect(r, 1) == 1);
    };
    if (chosen(quit)) abort_update();
    if (chosen(skip)) return status;
    if (chosen(search)) break;
    if (state == 1 && pointer_in_rect(lower, state) == 1) {
      point_at(lower, 0);
      if (letter_text[0] > 'A') --letter_text[0];
    } else if (state == 1 && pointer_in_rect(raise, state) == 1) {
      point_at(raise, 0);
      if (letter_text[0] < 'Z') ++letter_text[0];
    } else if (key == 9) {
      selection = step_selection(selection, 1, 3, search, skip, quit, quit, quit);
    } else if (state == 1) {
      point_at(search, 0);
    } else if (key != 0) {
      selection = 1;
      point_at(search, 1);
      int upper = key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key;
      letter_text[0] = upper >= 'A' && upper <= 'Z' ? static_cast<char>(upper) : '?';
    } else {
      int scan = kbd::read_key();
      if (scan == 75 || scan == 77) {
        point_at(search, 1);
        selection = 1;
        if (scan == 75 && letter_text[0] > 'A') --letter_text[0];
        if (scan == 77 && letter_text[0] < 'Z') ++letter_text[0];
      } else if (scan == 72 || scan == 15) {
        selection = step_selection(selection, 0, 3, search, skip, quit, quit, quit);
      } else if (scan == 80) {
        selection = step_selection(selection, 1, 3, search, skip, quit, quit, quit);
      } else {
        point_at(search, 0);
      }
    }
  }

  int16_t result = check_drive(letter_text);
  if (result <= 0) return result;
  char letter = letter_text[0];
  if (letter != last_searched_drive) clear_dir_list();
  last_searched_drive = letter;
  memset(path, 0, 80);
  result = search_drive(path, letter);
  if (result != 1) return result;
  return check_directory(path);
}
