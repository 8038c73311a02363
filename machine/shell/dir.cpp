// The dir command: the listing layout of the DOS our users ran.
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

// One line of the listing: name and extension in 8 and 3 columns, the size
// (or <DIR>) in 13, then date and time. Put together by hand: a listing of a
// big tree makes many thousands of them.
std::string dir_line(std::string_view name, uint8_t attrib, uint32_t size, uint16_t date,
                     uint16_t time) {
  std::string_view base = name, ext;
  if (name != "." && name != "..") {
    size_t dot = name.find('.');
    if (dot != name.npos) {
      base = name.substr(0, dot);
      ext = name.substr(dot + 1);
    }
  }
  std::string line;
  line.reserve(48);
  auto pad_right = [&line](std::string_view text, size_t width) {
    line += text;
    if (text.size() < width) line.append(width - text.size(), ' ');
  };
  auto two = [&line](int v, char lead) {
    line += v >= 10 ? static_cast<char>('0' + v / 10 % 10) : lead;
    line += static_cast<char>('0' + v % 10);
  };
  pad_right(base, 8);
  line += ' ';
  pad_right(ext, 3);
  line += ' ';
  if (attrib & dos::kDirectory) {
    pad_right("<DIR>", 13);
  } else {
    std::string digits = thousands(size);
    if (digits.size() < 13) line.append(13 - digits.size(), ' ');
    line += digits;
  }
  int year = 1980 + (date >> 9), month = (date >> 5) & 15, day = date & 31;
  int hour = time >> 11, minute = (time >> 5) & 63;
  int hour12 = hour % 12 == 0 ? 12 : hour % 12;
  line += ' ';
  two(month, '0');
  line += '-';
  two(day, '0');
  line += '-';
  two(year % 100, '0');
  line += "  ";
  two(hour12, ' ');
  line += ':';
  two(minute, '0');
  line += hour < 12 ? 'a' : 'p';
  line += "\r\n";
  return line;
}

// The volume serial number the machine gives a drive: fixed per letter, so
// listings are the same from run to run.
std::string volume_serial(int drive) {
  unsigned high = 0x1F2C, low = 0x0A00u + static_cast<unsigned>(drive) * 0x0101u;
  std::string out = "0000-0000";
  const char* hex = "0123456789ABCDEF";
  for (int i = 0; i < 4; ++i) {
    out[3 - i] = hex[(high >> (4 * i)) & 15];
    out[8 - i] = hex[(low >> (4 * i)) & 15];
  }
  return out;
}

// Text right-aligned in a field of the width (longer text as it is).
std::string right_aligned(std::string_view text, size_t width) {
  std::string out;
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out += text;
  return out;
}

std::string volume_lines(int drive) {
  char letter = static_cast<char>('A' + drive);
  return std::string("\r\n Volume in drive ") + letter + " has no label\r\n" +
         " Volume Serial Number is " + volume_serial(drive) + "\r\n";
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
    size_t end = args.find_first_of(" \t/", i + 1);
    if (end == args.npos) end = args.size();
    std::string_view word = args.substr(i, end - i);
    if (word[0] == '/') {
      if (!parse_dir_switch(word.substr(1), sw)) {
        out.add("Invalid switch - " + std::string(word) + "\r\n");
        return 1;
      }
    } else if (path.empty()) {
      path = word;
    } else {
      out.add("Too many parameters - " + std::string(word) + "\r\n");
      return 1;
    }
    i = end;
  }

  dos::Dos& d = dos_layer();
  if (path.empty()) path = ".";
  if (path.size() >= 2 && path[1] == ':') {
    int drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
    if (drive < 0 || drive > 25 || !d.drive_exists(drive)) {
      out.add(kInvalidDrive);
      return 1;
    }
  }
  // The drive is read before anything else: an empty floppy drive raises
  // its device error here, and a retry after the disk is in lists it.
  int listed = path.size() >= 2 && path[1] == ':'
                   ? std::toupper(static_cast<unsigned char>(path[0])) - 'A'
                   : d.current_drive();
  if (d.check_access(listed, false) < 0) {
    out.add(kFileNotFound);
    return 1;
  }
  std::string folder, pattern;
  std::optional<dos::Resolved> listed_folder;
  std::optional<dos::Resolved> whole = d.resolve(path);
  if (whole && whole->exists && whole->is_directory) {
    folder = whole->dos_path;
    pattern = "*.*";
    listed_folder = whole;
  } else {
    auto [parent, last] = split_last(path);
    std::optional<dos::Resolved> up = d.resolve(parent.empty() ? "." : parent);
    int drive = up ? up->drive : (whole ? whole->drive : d.current_drive());
    if (!up || !up->exists || !up->is_directory) {
      if (!sw.bare) out.add(volume_lines(drive));
      out.add(kFileNotFound);
      return 1;
    }
    folder = up->dos_path;
    listed_folder = up;
    pattern = last.empty() ? "*.*" : last;
    if (pattern.find('.') == pattern.npos) pattern += ".*";  // dir NAME shows NAME.*
  }
  int drive = folder[0] - 'A';
  bool root = folder.size() <= 3;

  std::string heading;
  if (!sw.bare) heading = volume_lines(drive) + " Directory of " + folder + "\r\n\r\n";

  std::string lines;
  int count = 0;
  uint64_t bytes = 0;
  auto add_entry = [&](std::string_view name, uint8_t attrib, uint32_t size, uint16_t date,
                       uint16_t time) {
    if (!dir_shows(sw, attrib)) return;
    ++count;
    if (!(attrib & dos::kDirectory)) bytes += size;
    lines += sw.bare ? std::string(name) + "\r\n" : dir_line(name, attrib, size, date, time);
  };

  // A folder's "." and ".." are folders of their own, dated as the folder.
  if (!root && pattern == "*.*" && !sw.bare) {
    uint16_t date = 0, time = 0;
    if (d.folder_stamp(*listed_folder, date, time)) {
      add_entry(".", dos::kDirectory, 0, date, time);
      add_entry("..", dos::kDirectory, 0, date, time);
    }
  }
  // The entries find-first and find-next give, in their order. The hidden
  // and system bits are asked of the host only when the switches look at
  // more than the folder bit.
  std::string element = dos::names::parse_element(pattern, true);
  bool attributes = !sw.any_attributes || ((sw.must | sw.must_not) & ~dos::kDirectory) != 0;
  std::optional<std::vector<dos::DirEntry>> entries;
  if (!element.empty()) entries = d.list(*listed_folder, attributes);
  for (const dos::DirEntry& e : entries ? *entries : std::vector<dos::DirEntry>{})
    if (dos::Dos::wildcard_match(element, e.name))
      add_entry(e.name, e.attrib, e.size, e.date, e.time);

  if (count == 0) {
    out.add(heading.empty() ? std::string(kFileNotFound) : heading + std::string(kFileNotFound));
    return 1;
  }
  out.add(heading);
  out.add(lines);
  if (!sw.bare) {
    out.add(right_aligned(std::to_string(count), 9) + " file(s)" +
            right_aligned(thousands(bytes), 15) + " bytes\r\n");
    dos::DiskFree free{};
    uint64_t free_bytes = 0;
    if (dos::disk_free(drive + 1, free) == 0)
      free_bytes = uint64_t(free.avail_clusters) * free.bytes_per_sector * free.sectors_per_cluster;
    free_bytes = std::min<uint64_t>(free_bytes, 0xFFFFFFFFu);
    out.add(right_aligned(thousands(free_bytes), 32) + " bytes free\r\n");
  }
  return 0;
}

}  // namespace shell::detail
