// Drive search: a breadth-first walk of a drive's folders, read back from the
// command interpreter's dir listings, probing each folder for the marker.
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/input/input.h"
#include "machine/shell/shell.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/shared.h"

namespace {

const char kListingName[] = "DIR.LST";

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

// A file in the machine's TEMP folder. The listing goes there, never into
// the folder being listed: a user's own file of that name stays untouched,
// and a drive that cannot be written to can still be listed. The waiting
// list's chunks go there too.
bool temp_path(char* out, const char* name) {
  const char* temp = dos::env("TEMP");
  if (temp == nullptr || temp[0] == 0) return false;
  size_t n = strlen(temp);
  bool slash = temp[n - 1] == '\\';
  if (n + (slash ? 0 : 1) + strlen(name) > 79) return false;
  strcpy(out, temp);
  if (!slash) strcat(out, "\\");
  strcat(out, name);
  return true;
}

// --- the waiting list ------------------------------------------------------
//
// Entries are written one after another into the chunk at the start of
// dir_list, each as the length it shares with the entry before, the length
// of the rest, and the rest: a breadth-first walk writes brothers in a row,
// so most entries take a few bytes. A full chunk goes into a file of its
// own in TEMP, unless both readers are still in it; each reader brings a
// chunk back into its own buffer when it gets there, and the expand
// cursor, the one behind, removes the files it leaves.

char* written_chunk() {
  return dir_list;
}
char* probe_chunk() {
  return dir_list + kListChunkBytes;
}
char* expand_chunk() {
  return dir_list + 2 * kListChunkBytes;
}

bool chunk_path(int32_t chunk, char* out) {
  char name[16];
  snprintf(name, sizeof name, "DL%06ld.TMP", static_cast<long>(chunk % 1000000));
  return temp_path(out, name);
}

void remove_chunk(int32_t chunk) {
  char name[80];
  if (chunk_path(chunk, name)) dos::remove(name);
}

int16_t load_chunk(int32_t chunk, char* into, uint16_t* bytes) {
  char name[80];
  if (!chunk_path(chunk, name)) return 0;
  int handle = dos::open_read(name, dos::Mode::Binary);
  if (handle < 0) return 0;
  uint16_t got = 0;
  for (;;) {
    int n = dos::read(handle, into + got, static_cast<uint16_t>(kListChunkBytes - got));
    if (n <= 0) break;
    got = static_cast<uint16_t>(got + n);
  }
  dos::close(handle);
  *bytes = got;
  return got > 0 ? 1 : 0;
}

// The written chunk is full: it goes into its file (unless both readers
// hold it), and writing goes on in the next. 0 when the file cannot be made.
int16_t store_chunk() {
  bool probe_here = probe_cursor.chunk == write_chunk;
  bool expand_here = expand_cursor.chunk == write_chunk;
  if (!probe_here || !expand_here) {
    char name[80];
    if (!chunk_path(write_chunk, name)) return 0;
    int handle = dos::create(name);
    if (handle < 0) return 0;
    int n = dos::write(handle, written_chunk(), write_fill);
    dos::close(handle);
    if (n != write_fill) {
      dos::remove(name);
      return 0;
    }
  }
  if (probe_here) {
    memcpy(probe_chunk(), written_chunk(), write_fill);
    probe_cursor.loaded = write_chunk;
    probe_cursor.loaded_bytes = write_fill;
  }
  if (expand_here) {
    memcpy(expand_chunk(), written_chunk(), write_fill);
    expand_cursor.loaded = write_chunk;
    expand_cursor.loaded_bytes = write_fill;
  }
  write_chunk += 1;
  write_fill = 0;
  return 1;
}

// The waiting entries cannot be read back: the walk goes on with what is
// written from now on, and says at its end that it was not whole.
void lose_waiting_entries() {
  for (int32_t c = expand_cursor.chunk; c < write_chunk; ++c) remove_chunk(c);
  for (ListCursor* cursor : {&probe_cursor, &expand_cursor}) {
    cursor->chunk = write_chunk;
    cursor->offset = write_fill;
    cursor->loaded = -1;
    cursor->taken = list_end;
  }
  expand_pending = 0;
  write_last[0] = 0;  // the next entry is written whole
  list_short = 1;
}

void add_entry(const char* directory, const char* name) {
  char path[80];
  strcpy(path, directory);
  strcat(path, name);
  uint16_t shared = 0;
  while (path[shared] != 0 && path[shared] == write_last[shared]) ++shared;
  uint16_t rest = static_cast<uint16_t>(strlen(path) - shared);
  uint16_t bytes = static_cast<uint16_t>(2 + rest);
  if (write_fill + bytes > kListChunkBytes && !store_chunk()) {
    list_short = 1;  // no room: this folder is left out, and the search says so
    return;
  }
  char* at = written_chunk() + write_fill;
  at[0] = static_cast<char>(shared);
  at[1] = static_cast<char>(rest);
  memcpy(at + 2, path + shared, rest);
  write_fill = static_cast<uint16_t>(write_fill + bytes);
  strcpy(write_last, path);
  list_end += 1;
}

// Where writing stood before a listing, to take its entries back.
struct ListMark {
  int32_t end;
  int32_t chunk;
  uint16_t fill;
  char last[80];
};

ListMark mark_list() {
  ListMark mark;
  mark.end = list_end;
  mark.chunk = write_chunk;
  mark.fill = write_fill;
  strcpy(mark.last, write_last);
  return mark;
}

// Takes back the entries written since the mark. No reader has got to them:
// both stood at or before the mark.
void undo_entries(const ListMark& mark) {
  if (list_end == mark.end) return;
  int16_t back = 1;
  if (write_chunk != mark.chunk) {
    for (int32_t c = mark.chunk + 1; c < write_chunk; ++c) remove_chunk(c);
    // The mark's chunk becomes the written one again, from a reader's copy
    // or from its file.
    uint16_t bytes = 0;
    if (probe_cursor.loaded == mark.chunk) {
      memcpy(written_chunk(), probe_chunk(), mark.fill);
    } else if (expand_cursor.loaded == mark.chunk) {
      memcpy(written_chunk(), expand_chunk(), mark.fill);
    } else {
      back = load_chunk(mark.chunk, written_chunk(), &bytes) == 1 && bytes >= mark.fill ? 1 : 0;
    }
    remove_chunk(mark.chunk);
    for (ListCursor* cursor : {&probe_cursor, &expand_cursor})
      if (cursor->loaded == mark.chunk) cursor->loaded = -1;
    write_chunk = mark.chunk;
  }
  list_end = mark.end;
  write_fill = mark.fill;
  strcpy(write_last, mark.last);
  if (!back) {
    write_fill = 0;
    lose_waiting_entries();
  }
}

// A listing is read a line at a time, a long line in pieces.
constexpr int kPieceBytes = 256;

// The next piece of a listing: a line through its newline, or what fits of
// a longer one; 0 at its end. A byte FF ends the listing there, as the
// character reader's end-of-file value always did.
int read_piece(int handle, char* piece, int16_t* ended) {
  if (*ended) return 0;
  int n = dos::get_line(handle, piece, kPieceBytes);
  if (n <= 0) {
    *ended = 1;
    return 0;
  }
  // A short piece without its newline is the end: no read after it.
  if (n < kPieceBytes - 1 && piece[n - 1] != '\n') *ended = 1;
  if (const void* ff = memchr(piece, 0xFF, static_cast<size_t>(n))) {
    n = static_cast<int>(static_cast<const char*>(ff) - piece);
    *ended = 1;
  }
  return n;
}

// The characters of a listing line kept for a folder's name: name
// characters, and blanks among the first 19 kept.
void keep_name_text(const char* from, const char* to, char* text, int* kept) {
  for (; from < to; ++from) {
    int c = static_cast<unsigned char>(*from);
    if (is_name_character(c)) {
      if (*kept < 79) text[(*kept)++] = static_cast<char>(c);
    } else if (c == ' ' && *kept < 19) {
      text[(*kept)++] = ' ';
    }
  }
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
  for (int32_t c = expand_cursor.chunk; c < write_chunk; ++c) remove_chunk(c);
  if (dir_list != nullptr) memset(dir_list, 0, kDirListBytes);
  list_end = 0;
  write_chunk = 0;
  write_fill = 0;
  write_last[0] = 0;
  probe_cursor = ListCursor{};
  expand_cursor = ListCursor{};
  expand_pending = 0;
  list_short = 0;
}

int16_t allocate_dir_list() {
  dir_list = static_cast<char*>(dos::mem_alloc(kDirListBytes));
  if (dir_list == nullptr) return 0;
  dir_list_allocated = 1;
  clear_dir_list();
  return 1;
}

void release_dir_list() {
  if (dir_list_allocated != 1) return;
  clear_dir_list();
  dos::mem_free(dir_list);
  dir_list = nullptr;
  dir_list_allocated = 0;
}

int16_t read_dir_entry(ListCursor* cursor, char* chunk, int16_t drop_passed) {
  for (;;) {
    const char* data = written_chunk();
    uint16_t bytes = write_fill;
    if (cursor->chunk != write_chunk) {
      if (cursor->loaded != cursor->chunk) {
        if (!load_chunk(cursor->chunk, chunk, &cursor->loaded_bytes)) return 0;
        cursor->loaded = cursor->chunk;
      }
      data = chunk;
      bytes = cursor->loaded_bytes;
    }
    if (cursor->offset >= bytes) {
      if (cursor->chunk >= write_chunk) return 0;  // nothing written after it
      if (drop_passed) remove_chunk(cursor->chunk);
      cursor->chunk += 1;
      cursor->offset = 0;
      continue;
    }
    // A chunk file is the machine's, but check what it gives all the same.
    if (bytes - cursor->offset < 2) return 0;
    const uint8_t* at = reinterpret_cast<const uint8_t*>(data) + cursor->offset;
    uint16_t shared = at[0];
    uint16_t rest = at[1];
    if (shared > strlen(cursor->path) || shared + rest > 79 || 2 + rest > bytes - cursor->offset)
      return 0;
    memcpy(cursor->path + shared, at + 2, rest);
    cursor->path[shared + rest] = 0;
    cursor->offset = static_cast<uint16_t>(cursor->offset + 2 + rest);
    return 1;
  }
}

int16_t read_listing(int handle, const char* folder, TextRect esc_button) {
  ListMark mark = mark_list();
  char piece[kPieceBytes];
  int16_t ended = 0;
  int n = read_piece(handle, piece, &ended);
  int at = 0;  // the byte in hand; none when n is 0
  int16_t aborted = poll_escape(esc_button);
  while (n > 0 && !aborted) {
    // A run up to the line's end or a '<'; only a '<' needs its text.
    char text[80];
    int kept = 0;
    int stop = -1;
    for (;;) {
      const void* mark_at = memchr(piece + at, '<', static_cast<size_t>(n - at));
      if (mark_at != nullptr) {
        int to = static_cast<int>(static_cast<const char*>(mark_at) - piece);
        keep_name_text(piece + at, piece + to, text, &kept);
        at = to;
        stop = '<';
        break;
      }
      if (piece[n - 1] == '\n') {
        at = n - 1;
        stop = '\n';
        break;
      }
      // A line longer than the piece goes on in the next.
      keep_name_text(piece + at, piece + n, text, &kept);
      n = read_piece(handle, piece, &ended);
      at = 0;
      if (n == 0) break;
    }
    text[kept] = 0;
    aborted = poll_escape(esc_button);
    if (stop == '<' && holds_name(text) && !aborted) {
      format_listing_name(text);
      if (strlen(folder) + strlen(text) < 80) add_entry(folder, text);
      // The rest of the line is passed over.
      while (n > 0 && piece[n - 1] != '\n') {
        n = read_piece(handle, piece, &ended);
        at = 0;
      }
      if (n > 0) at = n - 1;
      stop = n > 0 ? '\n' : -1;
    }
    if (!aborted) aborted = poll_escape(esc_button);
    if (stop != -1 && ++at >= n) {
      n = read_piece(handle, piece, &ended);
      at = 0;
    }
    if (n == 0) aborted = 0;  // an Esc during the last line does not count
  }
  // A listing cut short is taken back whole: the folder is listed again.
  if (aborted) undo_entries(mark);
  return aborted;
}

int16_t list_directories(const char* directory, TextRect esc_button, int16_t* listing_failed) {
  char folder[80];
  strncpy(folder, directory, 79);
  folder[79] = 0;

  char listing[80];
  if (!temp_path(listing, kListingName)) {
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
        if (!read_dir_entry(&probe_cursor, probe_chunk(), 0)) {
          lose_waiting_entries();
          break;
        }
        found = probe_file(probe_cursor.path, kProbeMarker, nullptr);
        place_line(probe_cursor.path, 0, 1, -1);
        probe_index += 1;
        aborted = poll_escape(esc_button);
      }
      point_at(esc_button, 0);
      if (!aborted && found != 1 && expand_index != list_end) {
        // A listing cut short by Esc stays pending: the next search lists
        // that folder again.
        if (!expand_pending) {
          if (read_dir_entry(&expand_cursor, expand_chunk(), 1))
            expand_pending = 1;
          else
            lose_waiting_entries();
        }
        if (expand_pending) {
          aborted = list_directories(expand_cursor.path, esc_button, &listing_failed);
          if (!aborted) {
            expand_pending = 0;
            expand_index += 1;
          }
        }
      }
      bottom_band_window();
      if (!aborted) aborted = poll_escape(esc_button);
    }

    memset(path, 0, 80);
    // A failed listing leaves the path empty, but never hides a find.
    if (!listing_failed || found == 1) strcpy(path, probe_index > 0 ? probe_cursor.path : root);
  }

  hide_pointer();
  int flag = letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
  if (!listing_failed && !aborted && expand_index == list_end && found != 1) {
    // Folders that could not be kept are not searched: never "not found".
    int16_t result = list_short ? kSearchNotWhole : found;
    if (flag < 0 || found_on_drive[flag] == 0) {
      clear_dir_list();
      return result;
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
