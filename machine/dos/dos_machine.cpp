#include "machine/dos/dos_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "machine/dos/names.h"
#include "machine/dos/state.h"

namespace dos {

namespace {

constexpr uint16_t kOwnBlockParagraphs = 0x1000;

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return {};
  return buf;
}

// A drive root's real host path, found only when a link asks for it: a
// tree without links never pays for it.
class RootReal {
 public:
  explicit RootReal(const std::string& root) : root_(root) {}
  const std::string& get() {
    if (!found_) {
      real_ = real_path(root_);
      found_ = true;
    }
    return real_;
  }

 private:
  const std::string& root_;
  std::string real_;
  bool found_ = false;
};

bool inside(const std::string& real, const std::string& root_real) {
  if (root_real.empty() || real.empty()) return false;
  if (real == root_real) return true;
  if (root_real == "/") return true;
  return real.size() > root_real.size() && real.compare(0, root_real.size(), root_real) == 0 &&
         real[root_real.size()] == '/';
}

void dos_stamp(time_t t, uint16_t& date, uint16_t& time) {
  struct tm tm {};
  localtime_r(&t, &tm);
  if (tm.tm_year < 80) {
    date = (1 << 5) | 1;  // 1-Jan-1980
    time = 0;
    return;
  }
  if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
  date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Hidden, system and archive where the host keeps DOS attributes: the
// user.DOSATTRIB extended attribute begins with the attribute byte in hex
// ("0x22").
std::optional<uint8_t> host_dos_attrib(const std::string& path) {
  char buf[256];
  ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
  if (n < 3) return std::nullopt;
  buf[n] = 0;
  if (buf[0] != '0' || (buf[1] != 'x' && buf[1] != 'X')) return std::nullopt;
  char* end = nullptr;
  unsigned long v = std::strtoul(buf + 2, &end, 16);
  if (end == buf + 2) return std::nullopt;
  return static_cast<uint8_t>(v & (kHidden | kSystem | kArchive));
}

}  // namespace

// One host folder read as DOS sees it, in host-sorted order (not yet in
// listing order). Entries that are not files or folders, links that lead
// out of the drive, names DOS cannot open and device names are left out.
// Without details only names and the directory bit are filled (lookups).
static std::vector<DirEntry> read_host_folder(const std::string& host_dir, RootReal& root_real,
                                              bool details, bool* saw_link = nullptr) {
  std::vector<DirEntry> out;
  DIR* d = ::opendir(host_dir.c_str());
  if (!d) return out;
  std::vector<std::pair<std::string, unsigned char>> found;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    found.emplace_back(e->d_name, e->d_type);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());

  struct Kept {
    std::string name;
    struct stat st;
  };
  std::vector<Kept> kept;
  std::vector<std::string> kept_names;
  for (const auto& [n, type] : found) {
    Kept k{n, {}};
    std::string p = host_dir + "/" + n;
    if (!details && (type == DT_REG || type == DT_DIR)) {
      k.st.st_mode = type == DT_DIR ? S_IFDIR : S_IFREG;
    } else {
      struct stat lst {};
      if (::lstat(p.c_str(), &lst) != 0) continue;
      k.st = lst;
      if (S_ISLNK(lst.st_mode)) {
        if (saw_link) *saw_link = true;
        if (::stat(p.c_str(), &k.st) != 0) continue;
        if (!inside(real_path(p), root_real.get())) continue;
      }
    }
    if (!S_ISREG(k.st.st_mode) && !S_ISDIR(k.st.st_mode)) continue;
    kept_names.push_back(n);
    kept.push_back(std::move(k));
  }
  std::vector<std::string> shorts = names::short_names(kept_names);
  for (size_t i = 0; i < kept.size(); ++i) {
    const std::string& s = shorts[i];
    if (!names::valid_name(s) || names::is_device_name(s)) continue;
    DirEntry e;
    e.name = s;
    e.host_name = kept[i].name;
    const struct stat& st = kept[i].st;
    bool dir = S_ISDIR(st.st_mode);
    if (details) {
      if (auto a = host_dos_attrib(host_dir + "/" + kept[i].name)) {
        e.attrib = *a;
      } else if (!dir) {
        e.attrib = kArchive;
      }
      if (!dir) {
        if (!(st.st_mode & S_IWUSR)) e.attrib |= kReadOnly;
        e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
      }
      dos_stamp(st.st_mtime, e.date, e.time);
    }
    if (dir) e.attrib |= kDirectory;
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// The lookup listings of host folders, kept while a folder stays unchanged:
// without them every DOS call reads and names each folder on its path again,
// so a lookup deep in a tree with a wide root costs a listing of the root
// every time. An entry is used only when the folder's stamp (device, inode,
// change and modification times, size, link count) is the same as when it
// was read, so a change made since is always seen. Not kept: a folder
// changed in the last two seconds (its time stamps could miss a second
// change within the same clock tick) and a folder holding a symbolic link
// (its target can change while the folder does not), so what is kept never
// depends on where the drive's root really lies.
struct Stamp {
  dev_t dev;
  ino_t ino;
  timespec mtime, ctime;
  off_t size;
  nlink_t nlink;
};

Stamp stamp_of(const struct stat& st) {
  return Stamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, st.st_size, st.st_nlink};
}

struct CachedFolder {
  Stamp stamp;
  std::shared_ptr<const std::vector<DirEntry>> entries;
  uint64_t used = 0;  // the lookup that last used it
};

constexpr size_t kMostCachedFolders = 32768;
constexpr time_t kSettledSeconds = 2;

std::unordered_map<std::string, CachedFolder>& folder_cache() {
  static std::unordered_map<std::string, CachedFolder> cache;
  return cache;
}

uint64_t lookups = 0;

// Makes room in a full cache. The folders every lookup passes through (the
// root and the first levels of a wide tree) stay; those not used in the
// last half cache's worth of lookups go.
void make_cache_room(std::unordered_map<std::string, CachedFolder>& cache) {
  if (cache.size() < kMostCachedFolders) return;
  uint64_t recent = lookups > kMostCachedFolders / 2 ? lookups - kMostCachedFolders / 2 : 0;
  std::erase_if(cache, [recent](const auto& entry) { return entry.second.used < recent; });
  if (cache.size() >= kMostCachedFolders) cache.clear();
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool same_stamp(const Stamp& a, const Stamp& b) {
  return a.dev == b.dev && a.ino == b.ino && same_time(a.mtime, b.mtime) &&
         same_time(a.ctime, b.ctime) && a.size == b.size && a.nlink == b.nlink;
}

bool settled(const struct stat& st) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  time_t latest = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
  return now.tv_sec - latest > kSettledSeconds;
}

// The names and folder bits of a host folder, for path lookups; stamp is
// the folder's stat when the caller has just taken it.
std::shared_ptr<const std::vector<DirEntry>> lookup_listing(const std::string& host_dir,
                                                            RootReal& root_real,
                                                            const struct stat* stamp = nullptr) {
  struct stat st {};
  bool stamped = stamp ? (st = *stamp, true) : ::stat(host_dir.c_str(), &st) == 0;
  auto& cache = folder_cache();
  ++lookups;
  if (stamped) {
    auto it = cache.find(host_dir);
    if (it != cache.end() && same_stamp(it->second.stamp, stamp_of(st))) {
      it->second.used = lookups;
      return it->second.entries;
    }
  }
  bool saw_link = false;
  auto entries = std::make_shared<const std::vector<DirEntry>>(
      read_host_folder(host_dir, root_real, false, &saw_link));
  if (stamped && !saw_link && settled(st)) {
    make_cache_room(cache);
    cache[host_dir] = CachedFolder{stamp_of(st), entries, lookups};
  } else {
    cache.erase(host_dir);
  }
  return entries;
}

}  // namespace

Dos::Dos(const mach::Settings& settings) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.virtual_time = settings.virtual_time;
  s.injected = settings.fault;
  for (const auto& d : settings.drives) {
    char l = static_cast<char>(std::toupper(static_cast<unsigned char>(d.letter)));
    if (l < 'A' || l > 'Z') continue;
    DriveState& ds = s.drives[l - 'A'];
    ds.mapped = true;
    ds.setting = d;
    ds.setting.letter = l;
  }

  // The machine's own drive.
  s.own_letter = static_cast<char>(std::toupper(static_cast<unsigned char>(settings.own_drive)));
  if (s.own_letter < 'A' || s.own_letter > 'Z') s.own_letter = 'Z';
  s.own_folder = settings.own_drive_folder;
  if (s.own_folder.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/simpatch-machine-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make the machine's own drive");
    s.own_folder = tmpl;
    s.own_made = true;
  }
  ::mkdir(s.own_folder.c_str(), 0777);
  ::mkdir((s.own_folder + "/TEMP").c_str(), 0777);
  {
    // A placeholder command interpreter: a .COM image that returns at once.
    std::ofstream(s.own_folder + "/COMMAND.COM", std::ios::binary) << "\xCD\x20";
  }
  DriveState& own = s.drives[s.own_letter - 'A'];
  if (!own.mapped) {
    own.mapped = true;
    own.setting = mach::DriveSetting{};
    own.setting.letter = s.own_letter;
    own.setting.kind = mach::DriveKind::Hard;
    own.setting.folders = {s.own_folder};
  }
  std::string z(1, s.own_letter);
  s.env = {{"COMSPEC", z + ":\\COMMAND.COM"}, {"TEMP", z + ":\\TEMP"}, {"PATH", z + ":\\"}};

  // The current drive and folder: where the program was started from,
  // else C:, else the first drive.
  s.current = -1;
  const std::string& start = settings.start_path;
  if (start.size() >= 2 && start[1] == ':') {
    int d = std::toupper(static_cast<unsigned char>(start[0])) - 'A';
    if (d >= 0 && d < 26 && s.drives[d].mapped) {
      s.current = d;
      std::string folder = upper(start.substr(2));
      std::replace(folder.begin(), folder.end(), '/', '\\');
      size_t slash = folder.rfind('\\');
      folder = slash == std::string::npos || slash == 0 ? "\\" : folder.substr(0, slash);
      if (folder[0] != '\\') folder = "\\" + folder;
      s.drives[d].cwd = folder;
    }
  }
  if (s.current < 0 && s.drives[2].mapped) s.current = 2;
  for (int d = 0; s.current < 0 && d < 26; ++d) {
    if (s.drives[d].mapped) s.current = d;
  }
  if (s.current < 0) s.current = 2;

  // Standard handles: CON in, out, err; AUX; PRN.
  for (int h = 0; h < 5; ++h) {
    s.files[h].in_use = true;
    s.files[h].device = h < 3 ? Device::Con : Device::Nul;
  }

  // Memory: the program's own block and the free block above it make up
  // the conventional memory of the settings.
  uint32_t total = std::min<uint32_t>(settings.conventional_bytes / 16, 0xFFFF);
  s.own_paragraphs = static_cast<uint16_t>(std::min<uint32_t>(kOwnBlockParagraphs, total));
  s.free_paragraphs = static_cast<uint16_t>(total - s.own_paragraphs);
}

Dos::~Dos() {
  State& s = *state_;
  for (auto& f : s.files) {
    if (f.in_use && f.fd >= 0) ::close(f.fd);
  }
  for (auto& [p, n] : s.blocks) std::free(p);
  if (s.own_made) {
    std::error_code ec;
    std::filesystem::remove_all(s.own_folder, ec);
  }
}

bool Dos::drive_exists(int drive) const {
  return drive >= 0 && drive < 26 && state_->drives[drive].mapped;
}

mach::DriveKind Dos::drive_kind(int drive) const {
  if (!drive_exists(drive)) return mach::DriveKind::Hard;
  return state_->drives[drive].setting.kind;
}

bool Dos::drive_read_only(int drive) const {
  return drive_exists(drive) && state_->drives[drive].setting.read_only;
}

std::optional<std::string> Dos::drive_host_root(int drive) const {
  if (!drive_exists(drive)) return std::nullopt;
  const auto& set = state_->drives[drive].setting;
  if (set.kind == mach::DriveKind::Floppy) {
    if (set.inserted < 0 || set.inserted >= static_cast<int>(set.folders.size()))
      return std::nullopt;
    return set.folders[set.inserted];
  }
  if (set.folders.empty()) return std::nullopt;
  return set.folders[0];
}

int Dos::current_drive() const {
  return state_->current;
}

std::string Dos::current_folder(int drive) const {
  if (!drive_exists(drive)) return "\\";
  return state_->drives[drive].cwd;
}

int Dos::disk_count(char letter) const {
  int d = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (!drive_exists(d)) return 0;
  return static_cast<int>(state_->drives[d].setting.folders.size());
}

int Dos::inserted_disk(char letter) const {
  int d = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (!drive_exists(d)) return -1;
  const auto& set = state_->drives[d].setting;
  if (set.kind != mach::DriveKind::Floppy) return set.folders.empty() ? -1 : 0;
  if (set.inserted < 0 || set.inserted >= static_cast<int>(set.folders.size())) return -1;
  return set.inserted;
}

void Dos::insert_disk(char letter, int index) {
  int d = std::toupper(static_cast<unsigned char>(letter)) - 'A';
  if (!drive_exists(d)) return;
  auto& ds = state_->drives[d];
  if (ds.setting.kind != mach::DriveKind::Floppy) return;
  if (index < -1 || index >= static_cast<int>(ds.setting.folders.size())) return;
  ds.setting.inserted = index;
  ds.cwd.assign(1, '\\');  // a fresh disk starts at its root
}

void Dos::next_disk(char letter) {
  int count = disk_count(letter);
  if (count == 0) return;
  int now = inserted_disk(letter);
  insert_disk(letter, now < 0 ? 0 : (now + 1) % count);
}

char Dos::own_drive() const {
  return state_->own_letter;
}
std::string Dos::own_drive_host_folder() const {
  return state_->own_folder;
}

bool Dos::break_checking() const {
  return state_->break_on;
}
BreakHook Dos::ctrl_break_hook() const {
  return state_->break_hook;
}
CriticalHook Dos::critical_error_hook() const {
  return state_->critical_hook;
}

int Dos::open_handles() const {
  int n = 0;
  for (int h = 5; h < State::kHandles; ++h) n += state_->files[h].in_use ? 1 : 0;
  return n;
}

void Dos::set_free_kb(int drive, std::optional<uint32_t> kb) {
  if (!drive_exists(drive)) return;
  DriveState& ds = state_->drives[drive];
  ds.setting.free_kb = kb;
  ds.counted_kb = kb;
  ds.used_bytes = 0;
}

void Dos::raise_on_access(int drive, uint16_t code, bool disk, int times) {
  state_->fault = Fault{drive, code, disk, times};
}

namespace {

// A device header for the hook's third argument: a block device's
// attribute word, or a character device named by its driver.
struct DeviceHeader {
  uint32_t next = 0xFFFFFFFF;
  uint16_t attributes = 0;
  uint16_t strategy = 0;
  uint16_t interrupt = 0;
  char name[8] = {};
};
const DeviceHeader kBlockDevice{0xFFFFFFFF, 0x0000, 0, 0, {1}};
const DeviceHeader kCharDevice{0xFFFFFFFF, 0x8000, 0, 0, {'P', 'R', 'N', ' ', ' ', ' ', ' ', ' '}};

struct CriticalScope {
  bool& flag;
  explicit CriticalScope(bool& f) : flag(f) { flag = true; }
  ~CriticalScope() { flag = false; }
};

}  // namespace

int Dos::count_operation(int drive, bool write, Area area) {
  State& s = *state_;
  ++s.operations;
  if (s.injected.fail_at == 0 || s.operations != s.injected.fail_at) return 0;
  // A device error needs a drive; calls on devices fail with the DOS error.
  if (!s.injected.as_device_error || !drive_exists(drive)) return -int(s.injected.dos_error);
  raise_on_access(drive, s.injected.device_code);
  return check_access(drive, write, area);
}

uint64_t Dos::operation_count() const {
  return state_->operations;
}

void Dos::set_access_observer(AccessObserver observer) {
  state_->access_observer = std::move(observer);
}

int Dos::check_access(int drive, bool write, Area area) {
  State& s = *state_;
  if (s.access_observer) s.access_observer(drive, write, area);
  for (;;) {
    std::optional<uint16_t> code;
    bool disk = true;
    if (s.fault && s.fault->drive == drive) {
      code = s.fault->code;
      disk = s.fault->disk;
      if (--s.fault->times <= 0) s.fault.reset();
    } else if (drive_exists(drive) && drive_kind(drive) == mach::DriveKind::Floppy &&
               !drive_host_root(drive)) {
      code = 2;
    } else if (write && drive_read_only(drive)) {
      code = 0;
    }
    if (!code) return 0;
    int dos_error = 0x13 + (*code & 0xFF);
    // An error inside the hook fails at once, as does one with no hook.
    if (!s.critical_hook || s.in_critical) return -dos_error;
    CriticalError error{};
    error.code = *code;
    // AH: bit 0 a write, bits 1-2 the area (2 folders, 3 data), bits 3-5
    // fail, retry and ignore allowed.
    bool data = area == Area::Data;
    uint16_t ah = static_cast<uint16_t>((data ? 0x38 | 0x06 : 0x18 | 0x04) | (write ? 0x01 : 0));
    error.status = disk ? static_cast<uint16_t>((ah << 8) | (drive & 0xFF))
                        : static_cast<uint16_t>(0x8000 | (ah << 8));
    error.device_header = disk ? static_cast<const void*>(&kBlockDevice) : &kCharDevice;
    CriticalResult result;
    {
      CriticalScope scope(s.in_critical);
      result = s.critical_hook(error);
    }
    switch (result.answer) {
      case CriticalAnswer::Retry:
        continue;
      case CriticalAnswer::Ignore:
        if (!data) return -dos_error;  // not allowed here: DOS fails the call
        return 1;
      case CriticalAnswer::Fail:
        return -(result.fail_code ? result.fail_code : dos_error);
      case CriticalAnswer::Abort:
      default:
        // DOS ends the program as if it had exited.
        throw mach::ProgramExit{1};
    }
  }
}

// Splits "C:\A\B" / "B" / "..\X" into its drive and the elements of the
// absolute path, "." and ".." resolved (never above the root). Nothing when
// the drive is not mapped or an element is not a DOS name.
struct SplitPath {
  int drive = -1;
  std::vector<std::string> elements;
  bool ok = false;
};

static SplitPath split_path(const Dos& dos, std::string_view path, bool wildcards_last) {
  SplitPath out;
  std::string p(path);
  std::replace(p.begin(), p.end(), '/', '\\');
  int drive = dos.current_drive();
  if (p.size() >= 2 && p[1] == ':') {
    drive = std::toupper(static_cast<unsigned char>(p[0])) - 'A';
    p = p.substr(2);
    if (drive < 0 || drive >= 26) return out;
  }
  if (!dos.drive_exists(drive)) return out;
  out.drive = drive;
  std::vector<std::string> parts;
  auto push_parts = [&](std::string_view text) {
    size_t i = 0;
    while (i <= text.size()) {
      size_t j = text.find('\\', i);
      if (j == std::string_view::npos) j = text.size();
      if (j > i) parts.emplace_back(text.substr(i, j - i));
      i = j + 1;
    }
  };
  if (p.empty() || p[0] != '\\') push_parts(dos.current_folder(drive));
  push_parts(p);
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string e = names::parse_element(parts[i], wildcards_last && last);
    if (e.empty()) return out;
    if (e == ".") continue;
    if (e == "..") {
      if (!out.elements.empty()) out.elements.pop_back();
      continue;
    }
    out.elements.push_back(e);
  }
  out.ok = true;
  return out;
}

std::optional<Resolved> Dos::resolve(std::string_view dos_path) const {
  SplitPath sp = split_path(*this, dos_path, false);
  if (!sp.ok) return std::nullopt;
  auto root = drive_host_root(sp.drive);
  if (!root) return std::nullopt;
  struct stat root_st {};
  if (::stat(root->c_str(), &root_st) != 0) return std::nullopt;
  RootReal root_real(*root);
  Resolved r;
  r.drive = sp.drive;
  r.dos_path = std::string(1, static_cast<char>('A' + sp.drive)) + ":";
  for (const auto& e : sp.elements) r.dos_path += "\\" + e;
  if (sp.elements.empty()) r.dos_path += "\\";
  std::string host = *root;
  for (size_t i = 0; i < sp.elements.size(); ++i) {
    const std::string& e = sp.elements[i];
    bool last = i + 1 == sp.elements.size();
    if (last && names::is_device_name(e)) {
      r.exists = true;
      r.is_device = true;
      r.host_path.clear();
      return r;
    }
    std::shared_ptr<const std::vector<DirEntry>> listing =
        lookup_listing(host, root_real, i == 0 ? &root_st : nullptr);
    const std::vector<DirEntry>& entries = *listing;
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const DirEntry& d) { return d.name == e; });
    if (it == entries.end()) {
      if (!last) return std::nullopt;
      r.host_path = host + "/" + e;
      return r;
    }
    if (!last && !(it->attrib & kDirectory)) return std::nullopt;
    host += "/" + it->host_name;
    if (last) {
      r.exists = true;
      r.is_directory = (it->attrib & kDirectory) != 0;
    }
  }
  if (sp.elements.empty()) {
    r.exists = true;
    r.is_directory = true;
  }
  r.host_path = host;
  return r;
}

std::optional<std::vector<DirEntry>> Dos::list(std::string_view dos_folder) const {
  auto r = resolve(dos_folder);
  if (!r) return std::nullopt;
  return list(*r);
}

std::optional<std::vector<DirEntry>> Dos::list(const Resolved& r) const {
  if (!r.exists || !r.is_directory) return std::nullopt;
  auto root = drive_host_root(r.drive);
  if (!root) return std::nullopt;
  RootReal root_real(*root);
  std::vector<DirEntry> entries = read_host_folder(r.host_path, root_real, true);
  std::stable_sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    bool ad = (a.attrib & kDirectory) != 0, bd = (b.attrib & kDirectory) != 0;
    if (ad != bd) return ad;
    return a.name < b.name;
  });
  return entries;
}

bool Dos::wildcard_match(std::string_view pattern, std::string_view name) {
  return names::wildcard_match(pattern, name);
}

}  // namespace dos
