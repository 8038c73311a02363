// The dir command: the listing layout of the DOS our users ran.
#include <cstring>

#include "machine/dos/names.h"
#include "machine/shell/shell_internal.h"

namespace shell::detail {

namespace {

struct DirSwitches {
  bool any_attributes = false;  // /A given
  uint8_t must = 0;             // /A:D -> kDirectory
  uint8_t must_not = 0;         // /A:-D
  bool bare = false;            // /B
};

// Parses one switch ("/a:d", "/ad", "/a", "/b"); false when unknown.
bool parse_dir_switch(std::string_view sw, DirSwitches& out) {
  std::string text = upper(sw);
  if (text == "B") {
    out.bare = true;
    return true;
  }
  if (text.empty() || text[0] != 'A') return false;
  out.any_attributes = true;
  size_t i = 1;
  if (i < text.size() && text[i] == ':') ++i;
  bool negate = false;
  for (; i < text.size(); ++i) {
    uint8_t bit = 0;
    switch (text[i]) {
      case '-':
        negate = true;
        continue;
      case 'D':
        bit = dos::kDirectory;
        break;
      case 'H':
        bit = dos::kHidden;
        break;
      case 'S':
        bit = dos::kSystem;
        break;
      case 'R':
        bit = dos::kReadOnly;
        break;
      case 'A':
        bit = dos::kArchive;
        break;
      default:
        return false;
    }
    (negate ? out.must_not : out.must) |= bit;
    negate = false;
  }
  return true;
}

bool dir_shows(const DirSwitches& sw, uint8_t attrib) {
  if (!sw.any_attributes) return (attrib & (dos::kHidden | dos::kSystem)) == 0;
  return (attrib & sw.must) == sw.must && (attrib & sw.must_not) == 0;
}

// A line of the listing put together in place: a listing of a big tree
// makes many thousands of them.
class Line {
 public:
  void add(std::string_view text) {
    size_t n = std::min(text.size(), sizeof text_ - size_);
    if (n == 0) return;
    std::memcpy(text_ + size_, text.data(), n);
    size_ += n;
  }
  void add(char c) {
    if (size_ < sizeof text_) text_[size_++] = c;
  }
  void pad(size_t width) {
    while (size_ < width && size_ < sizeof text_) text_[size_++] = ' ';
  }
  // Text right-aligned so that it ends at the column (longer text as it is).
  void right(std::string_view text, size_t column) {
    if (size_ + text.size() < column) pad(column - text.size());
    add(text);
  }
  void two(int v, char lead) {
    add(v >= 10 ? static_cast<char>('0' + v / 10 % 10) : lead);
    add(static_cast<char>('0' + v % 10));
  }
  size_t size() const { return size_; }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[128];
  size_t size_ = 0;
};

// "1234567" -> "1,234,567", in a buffer of at least 27 bytes.
std::string_view thousands_in(uint64_t value, char* buffer) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  size_t size = 0;
  for (int i = n; i-- > 0;) {
    buffer[size++] = digits[i];
    if (i > 0 && i % 3 == 0) buffer[size++] = ',';
  }
  return {buffer, size};
}

// One line of the listing: name and extension in 8 and 3 columns, the size
// (or <DIR>) in 13, then date and time.
void add_dir_line(Output& out, std::string_view name, uint8_t attrib, uint32_t size, uint16_t date,
                  uint16_t time) {
  std::string_view base = name, ext;
  if (name != "." && name != "..") {
    size_t dot = name.find('.');
    if (dot != name.npos) {
      base = name.substr(0, dot);
      ext = name.substr(dot + 1);
    }
  }
  Line line;
  line.add(base);
  line.pad(8);
  line.add(' ');
  size_t ext_at = line.size();
  line.add(ext);
  line.pad(ext_at + 3);
  line.add(' ');
  size_t size_at = line.size();
  if (attrib & dos::kDirectory) {
    line.add("<DIR>");
    line.pad(size_at + 13);
  } else {
    char digits[32];
    line.right(thousands_in(size, digits), size_at + 13);
  }
  int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  int hour = time >> 11, minute = (time >> 5) & 63;
  int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  line.add(' ');
  line.two(month, '0');
  line.add('-');
  line.two(day, '0');
  line.add('-');
  line.two(year % 100, '0');
  line.add("  ");
  line.two(hour12, ' ');
  line.add(':');
  line.two(minute, '0');
  line.add(hour < 12 ? 'a' : 'p');
  line.add("\r\n");
  out.add(line.text());
}

// The volume serial number the machine gives a drive: fixed per letter, so
// listings are the same from run to run.
void add_volume_lines(Output& out, int drive) {
  unsigned high = 0x1F2C, low = 0x0A00u + static_cast<unsigned>(drive) * 0x0101u;
  char serial[] = "0000-0000";
  const char* hex = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) {
    serial[3 - i] = hex[(high >> (4 * i)) & 15];
    serial[8 - i] = hex[(low >> (4 * i)) & 15];
  }
  char letter[] = {static_cast<char>('A' + drive), 0};
  out.add("\r\n Volume in drive ");
  out.add(letter);
  out.add(" has no label\r\n Volume Serial Number is ");
  out.add(serial);
  out.add("\r\n");
}

}  // namespace

int run_dir(std::string_view args, Output& out) {
  DirSwitches sw;
  std::string path;
  // Arguments: a path and switches, a switch also glued to the path.
  size_t i = 0;
  while (i < args.size()) {
    if (args[i] == ' ' || args[i] == '\t') {
      ++i;
      continue;
    }
    size_t end = first_of(args, " \t/", i + 1);
    if (end == args.npos) end = args.size();
    std::string_view word = args.substr(i, end - i);
    if (word[0] == '/') {
      if (!parse_dir_switch(word.substr(1), sw)) {
        out.add(std::string("Invalid switch - ").append(word).append("\r\n"));
        return 1;
      }
    } else if (path.empty()) {
      path = word;
    } else {
      out.add(std::string("Too many parameters - ").append(word).append("\r\n"));
      return 1;
    }
    i = end;
  }

  dos::Dos& d = dos_layer();
  if (path.empty()) path.push_back('.');
  // The drive is read before anything else: an empty floppy drive raises
  // its device error here, and a retry after the disk is in lists it.
  int read_drive = command_drive(path, out);
  if (read_drive < 0) return 1;
  if (d.check_access(read_drive, false) < 0) {
    out.add(kFileNotFound);
    return 1;
  }
  std::string pattern = "*.*";
  dos::ResolvedPtr listed = d.resolve(path);
  if (!listed || !listed->exists || !listed->is_directory) {
    auto [parent, last] = split_last(path);
    dos::ResolvedPtr up = d.resolve(parent.empty() ? "." : parent);
    int drive = up ? up->drive : (listed ? listed->drive : d.current_drive());
    if (!up || !up->exists || !up->is_directory) {
      if (!sw.bare) add_volume_lines(out, drive);
      out.add(kFileNotFound);
      return 1;
    }
    listed = std::move(up);
    if (!last.empty()) pattern = last;
    if (pattern.find('.') == pattern.npos) pattern += ".*";  // dir NAME shows NAME.*
  }
  const std::string& folder = listed->dos_path;
  int drive = folder[0] - 'A';
  bool root = folder.size() <= 3;

  // The heading leads whether or not anything is found.
  if (!sw.bare) {
    add_volume_lines(out, drive);
    out.add(" Directory of ");
    out.add(folder);
    out.add("\r\n\r\n");
  }

  int count = 0;
  uint64_t bytes = 0;
  auto add_entry = [&](std::string_view name, uint8_t attrib, uint32_t size, uint16_t date,
                       uint16_t time) {
    if (!dir_shows(sw, attrib)) return;
    ++count;
    if (!(attrib & dos::kDirectory)) bytes += size;
    if (sw.bare) {
      out.add(name);
      out.add("\r\n");
    } else {
      add_dir_line(out, name, attrib, size, date, time);
    }
  };

  // A folder's "." and ".." are folders of their own, dated as the folder.
  if (!root && pattern == "*.*" && !sw.bare) {
    uint16_t date = 0, time = 0;
    if (d.folder_stamp(*listed, date, time)) {
      add_entry(".", dos::kDirectory, 0, date, time);
      add_entry("..", dos::kDirectory, 0, date, time);
    }
  }
  // The entries find-first and find-next give, in their order. The hidden
  // and system bits are asked of the host only when the switches look at
  // more than the folder bit; a listing of folders asks nothing about files.
  std::string element = dos::names::parse_element(pattern, true);
  bool attributes = !sw.any_attributes || ((sw.must | sw.must_not) & ~dos::kDirectory) != 0;
  bool folders_only = !attributes && (sw.must & dos::kDirectory);
  if (!element.empty()) {
    d.list_each(*listed, element, folders_only, true, attributes, [&](const dos::DirEntry& e) {
      add_entry(e.name, e.attrib, e.size, e.date, e.time);
    });
  }

  if (count == 0) {
    out.add(kFileNotFound);
    return 1;
  }
  if (!sw.bare) {
    char digits[32];
    Line files;
    files.right(std::to_string(count), 9);
    files.add(" file(s)");
    files.right(thousands_in(bytes, digits), files.size() + 15);
    files.add(" bytes\r\n");
    out.add(files.text());
    dos::DiskFree free{};
    uint64_t free_bytes = 0;
    if (dos::disk_free(drive + 1, free) == 0)
      free_bytes = uint64_t(free.avail_clusters) * free.bytes_per_sector * free.sectors_per_cluster;
    free_bytes = std::min<uint64_t>(free_bytes, 0xFFFFFFFFu);
    Line room;
    room.right(thousands_in(free_bytes, digits), 32);
    room.add(" bytes free\r\n");
    out.add(room.text());
  }
  return 0;
}

}  // namespace shell::detail
