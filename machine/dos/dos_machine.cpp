#include "machine/dos/dos_machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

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

}  // namespace

Dos::Dos(const mach::Settings& settings) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.virtual_time = settings.virtual_time;
  s.injected = settings.fault;
  s.folders = std::make_unique<FolderCache>(settings.watch_host_folders, settings.kept_folders,
                                            settings.read_ahead_folders);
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
  s.own_in_memory = !own.mapped;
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
  // A folder that stays gets the files made in it.
  if (!s.own_made) write_out_memory_files();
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

const std::string* Dos::host_root(int drive) const {
  if (!drive_exists(drive)) return nullptr;
  const auto& set = state_->drives[drive].setting;
  if (set.kind == mach::DriveKind::Floppy) {
    if (set.inserted < 0 || set.inserted >= static_cast<int>(set.folders.size())) return nullptr;
    return &set.folders[set.inserted];
  }
  if (set.folders.empty()) return nullptr;
  return &set.folders[0];
}

std::optional<std::string> Dos::drive_host_root(int drive) const {
  const std::string* root = host_root(drive);
  if (!root) return std::nullopt;
  return *root;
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
  ++state_->lookups;
}

void Dos::next_disk(char letter) {
  int count = disk_count(letter);
  if (count == 0) return;
  int now = inserted_disk(letter);
  insert_disk(letter, now < 0 ? 0 : (now + 1) % count);
}

bool Dos::keeps_in_memory(int drive) const {
  return state_->own_in_memory && drive == state_->own_letter - 'A';
}

void Dos::write_out_memory_files() {
  State& s = *state_;
  for (auto& [path, file] : s.memory_files) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) continue;  // what cannot be written stays in memory
    const uint8_t* p = file->bytes.data();
    size_t left = file->bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    // Handles open on it go on with the host file, at the same place.
    for (OpenFile& f : s.files) {
      if (!f.in_use || f.memory != file) continue;
      int h = ::open(path.c_str(), (f.writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      if (h >= 0) ::lseek(h, static_cast<off_t>(f.memory_pos), SEEK_SET);
      f.fd = h;
      f.memory.reset();
    }
    ::close(fd);
    file.reset();
  }
  std::erase_if(s.memory_files, [](const auto& entry) { return entry.second == nullptr; });
  ++s.lookups;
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
               !host_root(drive)) {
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

static SplitPath split_path(const Dos& dos, std::string_view path) {
  SplitPath out;
  int drive = dos.current_drive();
  if (path.size() >= 2 && path[1] == ':') {
    drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
    path.remove_prefix(2);
    if (drive < 0 || drive >= 26) return out;
  }
  if (!dos.drive_exists(drive)) return out;
  out.drive = drive;
  out.elements.reserve(16);
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  // The parts of the current folder, then of the path; false when one is
  // not a DOS name.
  auto take = [&](std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && slash(text[i])) ++i;
      size_t j = i;
      while (j < text.size() && !slash(text[j])) ++j;
      if (j == i) break;
      std::string e = names::parse_element(text.substr(i, j - i));
      if (e.empty()) return false;
      if (e == "..") {
        if (!out.elements.empty()) out.elements.pop_back();
      } else if (e != ".") {
        out.elements.push_back(std::move(e));
      }
      i = j;
    }
    return true;
  };
  if (path.empty() || !slash(path[0])) {
    if (!take(dos.current_folder(drive))) return out;
  }
  if (!take(path)) return out;
  out.ok = true;
  return out;
}

ResolvedPtr Dos::resolve(std::string_view dos_path) const {
  state_->folders->take_changes();
  return resolve_as_reported(dos_path);
}

// A lookup walks from the drive's root; steady is cleared when a folder on
// the way is not one the host reports every change of.
static std::optional<Resolved> walk(const Dos& dos, Dos::State& state, std::string_view dos_path,
                                    bool& steady, FolderCache::Node*& folder_found);

ResolvedPtr Dos::resolve_as_reported(std::string_view dos_path) const {
  State& s = *state_;
  FolderCache& cache = *s.folders;
  // Paths from a drive's root come back again and again (a program's own
  // folders, its listing file): while nothing they went through changed,
  // the last answers hold.
  bool rooted = dos_path.size() >= 3 && dos_path[1] == ':' && dos_path[2] == '\\';
  const size_t hash = rooted ? std::hash<std::string_view>{}(dos_path) : 0;
  if (rooted) {
    for (ResolvedPath& p : s.resolved) {
      if (p.used && p.hash == hash && p.shape == cache.shape() && p.lookups == s.lookups &&
          p.path == dos_path) {
        if (p.folder) cache.remember(p.folder, p.result->host_path);
        return p.result;
      }
    }
  }
  bool steady = true;
  FolderCache::Node* folder = nullptr;
  std::optional<Resolved> walked = walk(*this, s, dos_path, steady, folder);
  std::shared_ptr<Resolved> r = walked ? std::make_shared<Resolved>(std::move(*walked)) : nullptr;
  if (rooted && steady) {
    ResolvedPath& p = s.resolved[s.resolved_next];
    s.resolved_next = (s.resolved_next + 1) % s.resolved.size();
    p.used = true;
    p.hash = hash;
    p.path.assign(dos_path);
    p.result = r;
    p.folder = folder;
    p.shape = cache.shape();
    p.lookups = s.lookups;
  }
  return r;
}

// A path as programs give whole paths: "C:\" or "C:\A\B.C", every element
// a DOS name but for the case of its letters, no "." or "..". Its upper-case
// form goes into out.
static bool plain_rooted(std::string_view path, std::string& out) {
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return false;
  out.assign(path);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (out[0] < 'A' || out[0] > 'Z') return false;
  if (out.size() == 3) return true;
  std::string_view text(out);
  size_t i = 3;
  while (i < text.size()) {
    size_t j = text.find('\\', i);
    if (j == std::string_view::npos) j = text.size();
    if (!names::valid_name(text.substr(i, j - i))) return false;
    if (j == text.size()) return true;
    i = j + 1;
  }
  return false;  // a trailing backslash
}

static std::optional<Resolved> walk(const Dos& dos, Dos::State& state, std::string_view dos_path,
                                    bool& steady, FolderCache::Node*& folder_found) {
  FolderCache& cache = *state.folders;
  KnownFolders& known = state.known;
  if (known.shape != cache.shape() || known.lookups != state.lookups) {
    known.clear();
    known.shape = cache.shape();
    known.lookups = state.lookups;
  }

  // The normalised path, and where each element below the root ends in it
  // (so that a folder's own DOS path is a prefix of it).
  Resolved r;
  std::string& dos_text = r.dos_path;
  std::vector<size_t>& ends = state.walk_ends;
  ends.clear();
  int drive = -1;
  if (plain_rooted(dos_path, dos_text)) {
    drive = dos_text[0] - 'A';
    if (!dos.drive_exists(drive)) return std::nullopt;
  } else {
    SplitPath sp = split_path(dos, dos_path);
    if (!sp.ok) return std::nullopt;
    drive = sp.drive;
    dos_text.assign(1, static_cast<char>('A' + drive));
    dos_text += ':';
    for (const auto& e : sp.elements) {
      dos_text += '\\';
      dos_text += e;
    }
    if (sp.elements.empty()) dos_text += '\\';
  }
  for (size_t i = 3; i < dos_text.size();) {
    size_t j = dos_text.find('\\', i);
    if (j == std::string::npos) j = dos_text.size();
    ends.push_back(j);
    i = j + 1;
  }
  const std::string* root = dos.host_root(drive);
  if (!root) return std::nullopt;
  RootReal root_real(*root);
  const size_t n = ends.size();
  auto element = [&](size_t i) {
    size_t from = i == 0 ? 3 : ends[i - 1] + 1;
    return std::string_view(dos_text).substr(from, ends[i] - from);
  };
  auto prefix = [&](size_t k) {  // the path down to its k-th element
    return std::string_view(dos_text).substr(0, k == 0 ? 3 : ends[k - 1]);
  };

  // The deepest folder already known on the way (the folder holding the
  // last element at best; the path itself when it is a known folder).
  FolderCache::Node* folder = nullptr;
  size_t start = 0;
  for (size_t k = n + 1; k-- > 0;) {
    if (FolderCache::Node* f = known.find(prefix(k))) {
      folder = f;
      start = k;
      break;
    }
  }

  r.drive = drive;
  auto found_folder = [&](FolderCache::Node* node) {
    r.exists = true;
    r.is_directory = true;
    cache.host_path(node, r.host_path);
    cache.remember(node, r.host_path);
    folder_found = node;
    return std::move(r);
  };
  if (folder) {
    cache.touch(folder);
    if (start == n) return found_folder(folder);
  } else {
    folder = cache.root(*root);
    // The root must be there even when nothing below it is asked for; a
    // root that is not is no steady answer.
    const FolderCache::Names* top = cache.names(folder, root_real);
    steady = steady && FolderCache::steady(folder);
    if (!top) return std::nullopt;
    if (steady) known.add(prefix(0), folder);
  }
  for (size_t i = start; i < n; ++i) {
    std::string_view e = element(i);
    bool last = i + 1 == n;
    if (last && names::is_device_name(e)) {
      r.exists = true;
      r.is_device = true;
      r.host_path.clear();
      return r;
    }
    const FolderCache::Names* entries = cache.names(folder, root_real);
    steady = steady && FolderCache::steady(folder);
    const DirEntry* it = entries ? FolderCache::find(*entries, e) : nullptr;
    if (!it) {
      if (!last) return std::nullopt;
      cache.host_path(folder, r.host_path);
      r.host_path += '/';
      r.host_path += e;
      r.exists = state.memory_files.count(r.host_path) != 0;
      return r;
    }
    bool dir = (it->attrib & kDirectory) != 0;
    if (!last && !dir) return std::nullopt;
    if (!dir) {
      r.exists = true;
      cache.host_path(folder, r.host_path);
      r.host_path += '/';
      r.host_path += it->host_name;
      return r;
    }
    // A folder found gets its node too: a listing of it can then use names
    // the host has reported no change to.
    folder = cache.child(folder, it->host_name);
    if (steady) known.add(prefix(i + 1), folder);
    if (last) return found_folder(folder);
  }
  return found_folder(folder);
}

std::optional<std::vector<DirEntry>> Dos::list(std::string_view dos_folder) const {
  auto r = resolve(dos_folder);
  if (!r) return std::nullopt;
  return list(*r);
}

std::optional<std::vector<DirEntry>> Dos::list(const Resolved& r, bool attributes) const {
  if (!r.exists || !r.is_directory) return std::nullopt;
  const std::string* root = host_root(r.drive);
  if (!root) return std::nullopt;
  FolderCache& cache = *state_->folders;
  std::vector<DirEntry> entries;
  FolderCache::Node* node = cache.node_at(r.host_path);
  if (const FolderCache::Names* kept = node ? cache.kept_names(node) : nullptr) {
    // Names unchanged since they were read (no links among them): only the
    // details are asked of the host.
    entries = *kept;
    int at = cache.open_folder(node);
    const bool steady = FolderCache::steady(node);
    RootReal root_real(*root);
    std::vector<FolderCache::Node*> read_subs;
    std::erase_if(entries, [&](DirEntry& e) {
      // A sub-folder is read now (a search goes on into each one it lists):
      // the date comes from that reading, with no host call of its own.
      if (steady && !attributes && (e.attrib & kDirectory)) {
        FolderCache::Node* sub = cache.child(node, e.host_name);
        if (cache.names(sub, root_real) && FolderCache::steady(sub)) {
          read_subs.push_back(sub);
          if (const timespec* mtime = cache.kept_mtime(sub)) {
            e.size = 0;
            dos_stamp(mtime->tv_sec, e.date, e.time);
            return false;
          }
        }
      }
      return !fill_details(r.host_path, e, attributes, at);
    });
    // And the search goes on into theirs.
    cache.read_ahead(read_subs);
  } else {
    RootReal root_real(*root);
    read_host_folder(r.host_path, root_real, true, entries, nullptr, nullptr, attributes);
  }
  // Files kept in memory there, by the names they were made with.
  if (keeps_in_memory(r.drive)) {
    const std::string prefix = r.host_path + "/";
    for (auto it = state_->memory_files.lower_bound(prefix);
         it != state_->memory_files.end() && it->first.starts_with(prefix); ++it) {
      std::string name = it->first.substr(prefix.size());
      if (name.find('/') != std::string::npos) continue;
      if (std::any_of(entries.begin(), entries.end(),
                      [&](const DirEntry& e) { return e.name == name; }))
        continue;
      DirEntry e;
      e.name = e.host_name = name;
      e.attrib = kArchive;
      e.size = static_cast<uint32_t>(it->second->bytes.size());
      e.date = it->second->date;
      e.time = it->second->time;
      entries.push_back(std::move(e));
    }
  }
  // DOS names in a folder are unique: no two entries are equal.
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) {
    bool ad = (a.attrib & kDirectory) != 0, bd = (b.attrib & kDirectory) != 0;
    if (ad != bd) return ad;
    return a.name < b.name;
  });
  return entries;
}

bool Dos::folder_stamp(const Resolved& folder, uint16_t& date, uint16_t& time) const {
  if (!folder.exists || !folder.is_directory) return false;
  FolderCache& cache = *state_->folders;
  FolderCache::Node* node = cache.node_at(folder.host_path);
  const timespec* kept = node ? cache.kept_mtime(node) : nullptr;
  struct stat st {};
  if (!kept) {
    if (::stat(folder.host_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    kept = &st.st_mtim;
  }
  dos_stamp(kept->tv_sec, date, time);
  return true;
}

StreamBytes* Dos::streams() {
  return state_->streams.data();
}

bool Dos::reports_changes(const Resolved& folder) const {
  return state_->folders->watched(folder.host_path);
}

bool Dos::wildcard_match(std::string_view pattern, std::string_view name) {
  return names::wildcard_match(pattern, name);
}

}  // namespace dos
