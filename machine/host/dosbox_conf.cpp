/*
 * Works out what a DOSBox configuration puts on which drives by running its [autoexec] lines in a
 * small model of the shell. parse_dosbox_conf() gathers those lines with their numbers, then hands
 * them one at a time to Autoexec::run(), which finds the command and passes a mount line's words
 * to mount() or imgmount(). These check the host's files and add to the one ConfDrives the whole
 * run shares, so line order counts: a letter stays with its first mount until -u frees it. A mount
 * line that cannot be used becomes a warning, and the run goes on.
 */
#include "machine/host/dosbox_conf.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "machine/dos/disk_kind.h"

namespace host {

namespace {

// Only ASCII letters change, whatever the locale, so other bytes of a path or label stay as they
// are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The sections DOSBox 0.74-3 knows: another header leaves the lines where
// they were going.
constexpr std::string_view kSections[] = {"sdl",    "dosbox",   "render", "cpu",     "mixer",
                                          "midi",   "sblaster", "gus",    "speaker", "joystick",
                                          "serial", "dos",      "ipx",    "autoexec"};

// The shell's own commands: a name running into '.' or '\' is one of them
// when what came before is (rem.mount is REM).
constexpr std::string_view kInternal[] = {
    "dir", "chdir",  "attrib", "call",  "cd",    "choice", "cls",  "copy", "date",
    "del", "delete", "erase",  "echo",  "exit",  "goto",   "help", "if",   "loadhigh",
    "lh",  "mkdir",  "md",     "path",  "pause", "rmdir",  "rd",   "rem",  "rename",
    "ren", "set",    "shift",  "subst", "time",  "type",   "ver"};

template <size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Text as a warning quotes it: its start, on one line.
std::string cut(std::string_view text, size_t longest) {
  std::string out(text.substr(0, longest));
  // Compared as unsigned char, or bytes from 0x80 up could be negative and turn into '?' as well.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  // The dots come on top of `longest`: a cut text has longest + 3 bytes.
  return text.size() <= longest ? out : out + "...";
}

// The line as a warning names it.
std::string shown(std::string_view line) {
  return cut(line, 60);
}

// The shell's redirections taken off (outside quotes), and all after a '|'.
std::string without_redirections(std::string_view line) {
  std::string out;
  bool quote = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Inside quotes a '>' or '|' is plain text; the quotes themselves are kept too, since
    // program_words() needs them.
    if (quote && c != '"') {
      out += c;
      continue;
    }
    if (c == '"') {
      quote = !quote;
    } else if (c == '>' || c == '<') {
      if (c == '>' && i + 1 < line.size() && line[i + 1] == '>') ++i;
      // Steps over the sign, the blanks behind it and the file name, so "c /h >nul -t floppy"
      // keeps "-t floppy".
      ++i;
      while (i < line.size() && space(line[i])) ++i;
      while (i < line.size() && line[i] != ' ' && line[i] != '<' && line[i] != '|') ++i;
      // The loop's own ++i then lands on the character that ended the name, so that a '|' or '<'
      // there is still acted on.
      --i;
      continue;
    } else if (c == '|') {
      break;
    }
    out += c;
  }
  return out;
}

// A program's words as DOSBox splits its command tail: at blanks only; a
// quote opening a word runs to the next quote.
std::vector<std::string> program_words(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, in_quote = false;
  for (char c : tail) {
    if (in_quote || in_word) {
      // `c "/h/my dir" -t floppy` gives c, /h/my dir, -t and floppy. A quote within a word is an
      // ordinary character: a"b c is split into a"b and c.
      if (c != (in_quote ? '"' : ' ')) {
        word += c;
        continue;
      }
      in_quote = in_word = false;
      words.push_back(std::move(word));
      word.clear();
    } else if (c == '"') {
      in_quote = true;
    } else if (c != ' ') {
      word += c;
      in_word = true;
    }
  }
  if (in_word || in_quote) words.push_back(std::move(word));
  return words;
}

// DOSBox's options: the word after `name` (its case ignored), taken out
// with it when `remove`; nullopt when there is none or it ends the line.
std::optional<std::string> option_value(std::vector<std::string>& words, std::string_view name,
                                        bool remove) {
  for (size_t i = 0; i < words.size(); ++i) {
    if (lower(words[i]) != name) continue;
    // An option that ends the line stays in `words`, even with `remove`, and is then read as an
    // ordinary word.
    if (i + 1 >= words.size()) return std::nullopt;
    std::string value = words[i + 1];
    // Taking out both words lets the rest close up: "-t floppy a /h" and "a /h -t floppy" both
    // leave a at 0 and /h at 1, where the callers look.
    if (remove)
      words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i) + 2);
    return value;
  }
  return std::nullopt;
}

bool has_word(const std::vector<std::string>& words, std::string_view name) {
  return std::any_of(words.begin(), words.end(),
                     [&](const std::string& w) { return lower(w) == name; });
}

// DOSBox's drive letter word: "c" or "c:".
char letter_of(const std::string& word) {
  if (word.empty() || word.size() > 2 || (word.size() == 2 && word[1] != ':')) return 0;
  char c = word[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return c >= 'A' && c <= 'Z' ? c : 0;
}

// What a path is: a device or FIFO is never opened (Other).
enum class Kind { Missing, Folder, File, Other };

Kind kind_of(const std::string& path, uint64_t* size = nullptr) {
  struct stat st {};
  // Follows symbolic links, so a link to a folder is a Folder. Any failure counts as Missing, a
  // path inside a folder that may not be searched included.
  if (::stat(path.c_str(), &st) != 0) return Kind::Missing;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return S_ISDIR(st.st_mode) ? Kind::Folder : S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

// Bytes of a file at an offset; fewer where it ends.
std::string bytes_at(const std::string& path, uint64_t offset, size_t count) {
  std::string out(count, '\0');
  // O_NONBLOCK keeps open() from waiting for a writer should the path be a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  ssize_t got = ::pread(fd, out.data(), count, static_cast<off_t>(offset));
  ::close(fd);
  // An error gives "" and a short read a shorter string, so callers check the size before they
  // index.
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

uint32_t le(const std::string& b, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n && at + i < b.size(); ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])) << (8 * i);
  return v;
}

// Why DOSBox builds no FAT drive from an image ("" when it does): a hard
// disk's geometry it cannot tell, or a boot sector without FAT sizes.
std::string fat_refusal(const std::string& path, uint64_t size, bool hdd, bool size_given) {
  std::string mbr = bytes_at(path, 0, 512);
  if (!hdd && !size_given && size / 1024 > 2880)
    return "DOSBox reads no floppy image this large (no -size given)";
  // A cylinder is 16 * 63 * 512 = 516096 bytes. The size test on `mbr` must stand before the two
  // indexed bytes, as the read may have come back short.
  if (hdd && !size_given &&
      (size % (16 * 63 * 512) != 0 || mbr.size() < 512 || mbr[510] != '\x55' || mbr[511] != '\xAA'))
    return "DOSBox cannot tell a hard disk's geometry from this image (no -t floppy?)";
  // The sector where the FAT volume begins: 0 up to 2880 KB, whatever the type; beyond that it
  // comes from the partition table.
  uint64_t start = 0;
  if (size / 1024 > 2880) {
    // Used when all four entries are empty. Otherwise the first entry with a sector count other
    // than 0 wins, its type not looked at: a start of 63 puts the boot sector at byte 32256.
    start = 63;
    for (size_t i = 0; i < 4; ++i) {
      size_t at = 0x1BE + 16 * i;
      if (le(mbr, at + 12, 4) != 0) {
        start = le(mbr, at + 8, 4);
        break;
      }
    }
  }
  std::string boot = bytes_at(path, start * 512, 512);
  // The 16-bit count of sectors per FAT. It is 0 on FAT32, so such a volume is refused as well,
  // like an image that ends before its boot sector.
  if (le(boot, 22, 2) == 0) return "DOSBox finds no FAT file system in this image";
  return "";
}

bool iso_image(const std::string& path) {
  // The ISO 9660 mark stands one byte into sector 16: byte 32769 with plain 2048-byte sectors,
  // 37649 or 37657 with raw 2352-byte sectors, whose data follow a header of 16 or 24 bytes.
  return bytes_at(path, 16 * 2048 + 1, 5) == "CD001" ||
         bytes_at(path, 16 * 2352 + 16 + 1, 5) == "CD001" ||
         bytes_at(path, 16 * 2352 + 24 + 1, 5) == "CD001";
}

// DOSBox's -freesize: megabytes in clusters of 127 sectors (kilobytes for
// a floppy), its arithmetic in 16 and 32 bits. `exact` is false where that
// arithmetic wraps: the most DOSBox reports is taken instead.
uint32_t free_kb_of(const std::string& value, bool floppy, bool& exact) {
  uint64_t n = 0;
  size_t i = 0;
  while (i < value.size() && space(value[i])) ++i;
  // Reading stops at the first character that is no digit, so "abc" is 0. The bound of 2^30 keeps
  // n * 1024 * 1024 within 64 bits.
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(value[i] - '0'), 1u << 30);
  if (floppy) {
    // 32767 doubled still fits in 16 bits; 32768 does not and is reported as 32767.
    exact = n * 2 <= 0xFFFF;
    return static_cast<uint32_t>(exact ? n : 0x7FFF);
  }
  constexpr uint64_t kCluster = 512 * 127, kMostClusters = 65534;
  exact = n * 1024 * 1024 <= 0xFFFFFFFFu;
  // 100 MB make 1612 whole clusters of 65024 bytes, reported as 102362 KB. 4095 MB pass the 32-bit
  // test but are cut to 65534 clusters, with `exact` still true.
  uint64_t clusters = exact ? n * 1024 * 1024 / kCluster : kMostClusters;
  clusters = std::min(clusters, kMostClusters);
  return static_cast<uint32_t>(clusters * kCluster / 1024);
}

// What the lines of [autoexec] mount, run one by one.
class Autoexec {
 public:
  Autoexec(ConfDrives& out, const std::string& working, const std::string& home)
      : out_(out), working_(working), home_(home) {}

  // One line; false when the run ends there.
  bool run(std::string_view line, const std::string& where,
           const std::function<void(const std::string&)>& warn, std::string& jump);

 private:
  void mount(std::vector<std::string> words, const std::string& where,
             const std::function<void(const std::string&)>& warn);
  void imgmount(std::vector<std::string> words, const std::string& where,
                const std::function<void(const std::string&)>& warn);
  bool unmount(std::vector<std::string>& words);
  // A path as DOSBox finds it: as given, from the working folder, else with
  // ~ for a home folder; empty when neither is there.
  std::string host_path(const std::string& path, Kind& kind, uint64_t* size = nullptr) const;
  // The pointer holds only until `drives` next gains or loses an entry.
  ConfDrive* drive(char letter) {
    for (ConfDrive& d : out_.drives)
      if (d.letter == letter) return &d;
    return nullptr;
  }
  bool taken(char letter, const std::function<void(const std::string&)>& warn) {
    if (letter == 'Z' || drive(letter)) {
      warn(std::string("drive ") + letter + " is already mounted: DOSBox keeps the first");
      return true;
    }
    return false;
  }

  ConfDrives& out_;
  const std::string& working_;
  const std::string& home_;
};

std::string Autoexec::host_path(const std::string& path, Kind& kind, uint64_t* size) const {
  auto from_working = [&](const std::string& p) {
    if (p.empty() || p[0] == '/') return p;
    return working_ + (working_.empty() || working_.back() == '/' ? "" : "/") + p;
  };
  // The path as given comes first, so a folder really named ~ in the working folder wins over the
  // home folder.
  std::string full = from_working(path);
  kind = kind_of(full, size);
  if (kind != Kind::Missing) return full;
  if (path.empty() || path[0] != '~') return "";
  size_t slash = path.find('/');
  std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  // "~user/games" splits into "user" and "/games"; "~" alone leaves both empty and means `home`.
  std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string dir;
  if (user.empty()) {
    dir = home_;
  } else if (const passwd* pw = ::getpwnam(user.c_str())) {
    dir = pw->pw_dir ? pw->pw_dir : "";
  }
  if (dir.empty()) return "";
  full = from_working(dir + rest);
  kind = kind_of(full, size);
  return kind == Kind::Missing ? "" : full;
}

bool Autoexec::unmount(std::vector<std::string>& words) {
  std::optional<std::string> u = option_value(words, "-u", false);
  if (!u) return false;
  // Indexing an empty string at 0 gives '\0', which matches no drive.
  char letter = (*u)[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  std::erase_if(out_.drives, [&](const ConfDrive& d) { return d.letter == letter; });
  // True for every line with a -u value, whether or not a drive was there; both callers then stop
  // without mounting.
  return true;
}

void Autoexec::mount(std::vector<std::string> words, const std::string& where,
                     const std::function<void(const std::string&)>& warn) {
  if (words.empty() || unmount(words) || has_word(words, "-z") || has_word(words, "-cd")) return;
  std::string type = option_value(words, "-t", true).value_or("dir");
  if (type != "dir" && type != "floppy" && type != "cdrom")
    return warn("DOSBox mounts no drive of type " + type);
  std::optional<std::string> freesize = option_value(words, "-freesize", true);
  option_value(words, "-size", true);
  char letter = words.empty() ? 0 : letter_of(words[0]);
  if (!letter) return warn("no drive letter");
  if (words.size() < 2 || words[1].empty()) return warn("no folder");
  Kind kind;
  std::string path = host_path(words[1], kind);
  if (kind == Kind::Missing) return warn("folder " + quoted_path(words[1]) + " does not exist");
  if (kind != Kind::Folder)
    return warn(quoted_path(path) + " is not a folder (IMGMOUNT mounts images)");
  if (taken(letter, warn)) return;
  ConfDrive d;
  d.letter = letter;
  d.paths = {path};
  // The letter decides this, not -t; -t floppy only changes the unit of -freesize, below, from
  // megabytes to kilobytes.
  d.floppy = letter <= 'B';
  d.where = where;
  d.read_only = type == "cdrom";
  if (freesize && type != "cdrom") {
    bool exact = true;
    d.free_kb = free_kb_of(*freesize, type == "floppy", exact);
    if (!exact)
      warn("-freesize " + *freesize + " wraps in DOSBox's arithmetic: " +
           std::to_string(*d.free_kb) + " KB free, the most it reports, is taken");
  }
  // DOSBox 0.74-3 knows no -ro and writes there; we keep the drive read-only.
  if (!d.read_only && std::find(words.begin() + 2, words.end(), "-ro") != words.end()) {
    d.read_only = true;
    warn("DOSBox 0.74-3 ignores -ro; the drive is read-only here");
  }
  out_.drives.push_back(std::move(d));
}

void Autoexec::imgmount(std::vector<std::string> words, const std::string& where,
                        const std::function<void(const std::string&)>& warn) {
  if (words.empty() || unmount(words)) return;
  std::string type = option_value(words, "-t", true).value_or("hdd");
  std::string fs = option_value(words, "-fs", true).value_or("fat");
  if (type == "cdrom") type = "iso";
  if (type != "floppy" && type != "hdd" && type != "iso")
    return warn("DOSBox mounts no image of type " + type);
  const bool size_given = option_value(words, "-size", true).has_value();
  // An ISO type settles the file system whatever -fs says. The reverse holds too: -fs iso with
  // type hdd is handled as a CD image below.
  if (type == "iso") fs = "iso";
  if (fs == "none") return warn("a drive number is for booting, not a drive letter");
  if (fs != "fat" && fs != "iso") return warn("DOSBox reads no file system " + fs);
  char letter = words.empty() ? 0 : letter_of(words[0]);
  if (!letter) return warn("no drive letter");
  std::vector<std::string> paths;
  // Overwritten for each file, so it ends as the size of the last. Only a line with a single image
  // gets as far as fat_refusal(), where that is the right one.
  uint64_t size = 0;
  for (size_t i = 1; i < words.size() && !words[i].empty(); ++i) {
    Kind kind;
    std::string path = host_path(words[i], kind, &size);
    if (kind == Kind::Missing) {
      // DOSBox would look for it on its own drives.
      const std::string& w = words[i];
      if (w.find('\\') != std::string::npos || (w.size() >= 2 && w[1] == ':'))
        return warn("a DOS path for an image is not followed here: " + quoted_path(w));
      return warn("image " + quoted_path(w) + " does not exist");
    }
    if (kind == Kind::Folder)
      return warn(quoted_path(path) + " is a folder (MOUNT mounts folders)");
    if (kind == Kind::Other) return warn(quoted_path(path) + " is no disk image");
    paths.push_back(path);
  }
  if (paths.empty()) return warn("no image file");
  const std::string& path = paths[0];
  const dos::DiskKind disk = dos::file_disk_kind(path);
  // True only when every file is an archive; one image among them brings the several-images
  // warning.
  const bool archives =
      fs != "iso" && std::all_of(paths.begin(), paths.end(), [](const std::string& p) {
        return dos::file_disk_kind(p) == dos::DiskKind::Archive;
      });
  if (paths.size() > 1 && fs != "iso" && !archives)
    return warn("DOSBox mounts several images on one line only for CD images");
  if (paths.size() > 1 && letter > 'B') {
    warn(std::string("drive ") + letter + ": takes one disk: the first is mounted");
    paths.resize(1);
  }
  if (fs == "iso") {
    // Both ways end in a warning and nothing is mounted; they differ in whether the ISO mark was
    // found.
    if (!iso_image(path)) return warn("DOSBox reads no CD image from " + quoted_path(path));
    return warn("a CD image is not read here: " + quoted_path(path));
  }
  if (archives) {
    // Our own: the update disks as downloaded, in order.
    warn(paths.size() > 1 ? "DOSBox reads no archive; they are write-protected disks here, in order"
                          : "DOSBox reads no archive; it is a write-protected disk here");
  } else {
    // -size spares an image the size and geometry checks, but not the check of its boot sector.
    std::string why = fat_refusal(path, size, type == "hdd", size_given);
    if (!why.empty()) return warn(why + ": " + quoted_path(path));
    if (disk != dos::DiskKind::Image)
      return warn("images are told by their extension here (.img, .ima, .vfd, .flp, .dsk): " +
                  quoted_path(path) + " is not mounted");
  }
  if (taken(letter, warn)) return;
  ConfDrive d;
  d.letter = letter;
  d.paths = std::move(paths);
  d.floppy = letter <= 'B';
  d.image = true;
  d.where = where;
  out_.drives.push_back(std::move(d));
}

bool Autoexec::run(std::string_view line, const std::string& where,
                   const std::function<void(const std::string&)>& warn, std::string& jump) {
  line = trimmed(line);
  if (line.empty() || line.front() == ':') return true;  // a label
  if (line.front() == '@') line = trimmed(line.substr(1));
  std::string text = without_redirections(line);
  std::string_view rest = trimmed(text);
  // The command: up to a blank, '/', tab or '='; an internal one also ends
  // at '.' or '\'.
  size_t end = 0;
  std::string internal;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '/' && rest[end] != '\t' &&
         rest[end] != '=') {
    // "rem.mount" stops at the dot, as rem is listed; "mount.com" does not, as mount is not, and
    // keeps its ending for the test further down.
    if ((rest[end] == '.' || rest[end] == '\\') && listed(kInternal, lower(rest.substr(0, end)))) {
      internal = lower(rest.substr(0, end));
      break;
    }
    ++end;
  }
  std::string command = internal.empty() ? lower(rest.substr(0, end)) : internal;
  // Begins with the character that ended the command, so a '/' or '=' there stays part of the
  // first word.
  std::string_view tail = rest.substr(end);
  if (command.empty() || command == "rem") return true;
  if (command == "exit") return false;
  if (command == "goto") {
    std::string_view label = trimmed(tail);
    if (!label.empty() && label.front() == ':') label.remove_prefix(1);
    // find() gives npos, the largest value, when nothing is found, so min() takes the nearer of
    // blank and tab, or the whole rest: "goto :Start now" jumps to "start". An empty label leaves
    // `jump` empty and the run goes on with the next line.
    jump = lower(label.substr(0, std::min(label.find(' '), label.find('\t'))));
    return true;
  }
  if (command == "if" || command == "for" || command == "call" || command == "choice" ||
      command == "shift") {
    if (lower(line).find("mount") != std::string::npos)
      warn("DOSBox's " + command + " is not followed here: the line is passed over");
    return true;
  }
  // The program, however it is named: on Z:, which is on the PATH (where
  // \MOUNT is found from any drive).
  std::string program = command;
  // The order matters: "z:\mount.com" loses z:, then the backslash, then .com. Without the first
  // step the backslash would not be in front.
  if (program.rfind("z:", 0) == 0) program.erase(0, 2);
  if (!program.empty() && program[0] == '\\') program.erase(0, 1);
  if (program.ends_with(".com")) program.resize(program.size() - 4);
  if (program != "mount" && program != "imgmount") return true;
  // Looks at the whole line, so a % in a redirection also stops it.
  if (line.find('%') != std::string_view::npos) {
    warn("a % in the line is DOSBox's variable, not followed here");
    return true;
  }
  std::vector<std::string> words = program_words(tail);
  if (program == "mount")
    mount(std::move(words), where, warn);
  else
    imgmount(std::move(words), where, warn);
  return true;
}

}  // namespace

std::string quoted_path(std::string_view path) {
  return cut(path, 200);
}

ConfDrives parse_dosbox_conf(std::string_view text, const std::string& working_folder,
                             const std::string& home, std::string_view name) {
  // The [autoexec] lines, as DOSBox's configuration reader gathers them.
  struct Line {
    std::string_view text;
    size_t number;
  };
  std::vector<Line> lines;
  bool in_autoexec = false;
  // Counts skipped lines too, so that warnings name the line's place in the file.
  for (size_t number = 1; !text.empty(); ++number) {
    size_t nl = text.find('\n');
    std::string_view line = trimmed(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == '%') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      std::string section = lower(line.substr(1, close - 1));
      if (listed(kSections, section)) in_autoexec = section == "autoexec";
      continue;
    }
    if (in_autoexec) lines.push_back({line, number});
  }

  ConfDrives out;
  Autoexec autoexec(out, working_folder, home);
  // A goto that leads back runs on as DOSBox would, up to a bound.
  constexpr size_t kMostSteps = 100000;
  size_t at = 0;
  for (size_t steps = 0; at < lines.size(); ++steps) {
    const std::string where = std::string(name) + ":" + std::to_string(lines[at].number);
    // Counts lines run, not lines read, so a long file with no loop and a short one that jumps
    // back share the bound; drives mounted so far are kept.
    if (steps == kMostSteps) {
      out.warnings.push_back(where + ": the lines go round without end: reading stops");
      break;
    }
    std::string jump;
    bool go_on = autoexec.run(
        lines[at].text, where,
        [&](const std::string& why) {
          out.warnings.push_back(where + ": " + shown(lines[at].text) + ": " + why);
        },
        jump);
    if (!go_on) break;
    ++at;
    if (jump.empty()) continue;
    // DOSBox looks for the label from the top; one not found ends the run.
    auto label_of = [](std::string_view l) {
      // The search below has seen the ':' in front, so there is a character to remove. ": start=x"
      // gives "start".
      l.remove_prefix(1);
      while (!l.empty() && (space(l.front()) || l.front() == '=')) l.remove_prefix(1);
      size_t e = 0;
      while (e < l.size() && !space(l[e]) && l[e] != '=') ++e;
      return lower(l.substr(0, e));
    };
    // With a label given twice, the first one wins, also for a goto that stands after both.
    size_t target = 0;
    while (target < lines.size() &&
           !(lines[target].text.front() == ':' && label_of(lines[target].text) == jump))
      ++target;
    if (target == lines.size()) {
      out.warnings.push_back(where + ": label " + jump + " not found: DOSBox stops here");
      break;
    }
    at = target + 1;
  }
  return out;
}

}  // namespace host
