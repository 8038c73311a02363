#include "machine/dos/dos_machine.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>

#include "machine/dos/archive_drive.h"
#include "machine/dos/disk_kind.h"
#include "machine/dos/drive.h"
#include "machine/dos/fat_drive.h"
#include "machine/dos/host_fs.h"
#include "machine/dos/names.h"
#include "machine/dos/state.h"

namespace dos {

namespace {

constexpr uint16_t kOwnBlockParagraphs = 0x1000;

// A mount path that is a folder (an archive's name may be a folder's).
bool is_folder(const std::string& path) {
  int fd = host::fs().open_root(path);
  if (fd < 0) return false;
  host::fs().close(fd);
  return true;
}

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
  host::Scratch& fs = host::scratch();
  if (s.own_folder.empty()) {
    if (fs.make_temp_folder("simpatch-machine", s.own_folder) != 0)
      throw std::runtime_error("cannot make the machine's own drive");
    s.own_made = true;
  }
  fs.make_folder(s.own_folder);
  fs.make_folder(s.own_folder + "/TEMP");
  // A placeholder command interpreter: a .COM image that returns at once.
  fs.write_whole(s.own_folder + "/COMMAND.COM", "\xCD\x20");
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
    // A file written anew and never closed leaves the old one in place.
    if (f.in_use && f.file && !f.file->replaces()) f.file->close();
  }
  for (auto& ds : s.drives) ds.disks.clear();
  for (auto& [p, n] : s.blocks) std::free(p);
  if (s.own_made) host::scratch().remove_tree(s.own_folder);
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
  host_may_have_changed();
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
    std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
    if (host::scratch().write_whole(path, bytes) != 0)
      continue;  // what cannot be written stays in memory
    // Handles open on it go on with the host file, at the same place.
    Drive* d = file->drive >= 0 ? drive(file->drive) : nullptr;
    if (d) d->host_may_have_changed();
    for (OpenFile& f : s.files) {
      if (!f.in_use || f.memory != file) continue;
      int error = 0;
      f.file = d ? d->open(file->dos_path, f.writable, error) : nullptr;
      if (f.file) f.file->seek(static_cast<int64_t>(f.memory_pos));
      f.memory.reset();
    }
    file.reset();
  }
  std::erase_if(s.memory_files, [](const auto& entry) { return entry.second == nullptr; });
  ++s.changes;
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

namespace {

// One critical error through the program's hook: 0 when it answered retry,
// 1 ignore (allowed for the data only), else the DOS error the call fails
// with.
int ask_hook(Dos::State& s, int drive, uint16_t code, bool disk, bool write, Dos::Area area) {
  int dos_error = 0x13 + (code & 0xFF);
  s.raised = true;
  // An error inside the hook fails at once, as does one with no hook.
  if (!s.critical_hook || s.in_critical) return -dos_error;
  CriticalError error{};
  error.code = code;
  // AH: bit 0 a write, bits 1-2 the area (2 folders, 3 data), bits 3-5
  // fail, retry and ignore allowed.
  bool data = area == Dos::Area::Data;
  uint16_t ah = static_cast<uint16_t>((data ? 0x38 | 0x06 : 0x18 | 0x04) | (write ? 0x01 : 0));
  error.status = disk ? static_cast<uint16_t>((ah << 8) | (drive & 0xFF))
                      : static_cast<uint16_t>(0x8000 | (ah << 8));
  error.device_header = disk ? static_cast<const void*>(&kBlockDevice) : &kCharDevice;
  CriticalResult result;
  {
    CriticalScope scope(s.in_critical);
    result = s.critical_hook(error);
  }
  s.raised = true;  // the hook's own calls may have cleared it
  switch (result.answer) {
    case CriticalAnswer::Retry:
      return 0;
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

}  // namespace

bool is_device_error(int error) {
  return error <= -kWriteProtect && error >= -kGeneralFailure;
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
    } else if (Drive* d = this->drive(drive); d && is_device_error(d->device_error())) {
      code = static_cast<uint16_t>(-d->device_error() - 0x13);  // a disk it cannot read
    } else if (write && drive_read_only(drive)) {
      code = 0;
    }
    if (!code) return 0;
    int rc = ask_hook(s, drive, *code, disk, write, area);
    if (rc != 0) return rc;
  }
}

int Dos::raise_device_error(int drive, int error, bool write, Area area) {
  if (!is_device_error(error) || !drive_exists(drive)) return error;
  return ask_hook(*state_, drive, static_cast<uint16_t>(-error - 0x13), true, write, area);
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

// A path as programs give whole paths: "C:\\" or "C:\\A\\B.C", every element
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

ResolvedPtr Dos::resolve(std::string_view dos_path) const {
  State& s = *state_;
  auto r = std::make_shared<Resolved>();
  std::string& dos_text = r->dos_path;
  int drive = -1;
  if (plain_rooted(dos_path, dos_text)) {
    drive = dos_text[0] - 'A';
    if (!drive_exists(drive)) return nullptr;
    r->elements.reserve(static_cast<size_t>(std::count(dos_text.begin(), dos_text.end(), '\\')));
    for (size_t i = 3; i < dos_text.size();) {
      size_t j = dos_text.find('\\', i);
      if (j == std::string::npos) j = dos_text.size();
      r->elements.emplace_back(dos_text, i, j - i);
      i = j + 1;
    }
  } else {
    SplitPath sp = split_path(*this, dos_path);
    if (!sp.ok) return nullptr;
    drive = sp.drive;
    dos_text.assign(1, static_cast<char>('A' + drive));
    dos_text += ':';
    for (const auto& e : sp.elements) {
      dos_text += '\\';
      dos_text += e;
    }
    if (sp.elements.empty()) dos_text += '\\';
    r->elements = std::move(sp.elements);
  }
  r->drive = drive;
  if (!r->elements.empty() && names::is_device_name(r->elements.back())) {
    // A device, wherever the path says it is, once the folder is there.
    Drive* d = this->drive(drive);
    Found up;
    const std::vector<std::string>& e = r->elements;
    if (!d || !d->find(DosPath(e).first(e.size() - 1), up) || !up.is_directory) return nullptr;
    r->exists = true;
    r->is_device = true;
    return r;
  }
  Drive* d = this->drive(drive);
  if (!d) return nullptr;
  Found found;
  if (!d->find(r->elements, found)) return nullptr;
  r->exists = found.exists;
  r->is_directory = found.is_directory;
  r->host_path = std::move(found.host_path);
  if (!r->exists && !r->elements.empty()) r->exists = s.memory_files.count(r->host_path) != 0;
  return r;
}

std::optional<std::vector<DirEntry>> Dos::list(std::string_view dos_folder) const {
  auto r = resolve(dos_folder);
  if (!r) return std::nullopt;
  return list(*r);
}

std::optional<std::vector<DirEntry>> Dos::list(const Resolved& r, bool attributes) const {
  return list(r, "*.*", false, true, attributes);
}

namespace {

Drive::Listing listing_of(std::string_view pattern, bool folders_only, bool details,
                          bool attributes) {
  Drive::Listing what;
  what.pattern = pattern;
  what.folders_only = folders_only;
  what.details = details;
  what.attributes = attributes;
  return what;
}

}  // namespace

std::optional<std::vector<DirEntry>> Dos::list(const Resolved& r, std::string_view pattern,
                                               bool folders_only, bool details,
                                               bool attributes) const {
  if (!r.exists || !r.is_directory) return std::nullopt;
  Drive* d = drive(r.drive);
  if (!d) return std::nullopt;
  std::vector<DirEntry> entries;
  const Drive::Listing what = listing_of(pattern, folders_only, details, attributes);
  if (!d->list(r.elements, what, entries)) return std::nullopt;
  // Files kept in memory there, by the names they were made with.
  if (!folders_only && keeps_in_memory(r.drive)) {
    const std::string prefix = r.host_path + "/";
    for (auto it = state_->memory_files.lower_bound(prefix);
         it != state_->memory_files.end() && it->first.starts_with(prefix); ++it) {
      std::string name = it->first.substr(prefix.size());
      if (name.find('/') != std::string::npos || !names::wildcard_match(pattern, name)) continue;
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
  listing_order(entries);
  return entries;
}

bool Dos::list_each(const Resolved& r, std::string_view pattern, bool folders_only, bool details,
                    bool attributes, const std::function<void(const DirEntry&)>& visit) const {
  if (!folders_only && keeps_in_memory(r.drive)) {
    // Files kept in memory join the listing: it is made whole.
    auto all = list(r, pattern, folders_only, details, attributes);
    if (!all) return false;
    for (const DirEntry& e : *all) visit(e);
    return true;
  }
  if (!r.exists || !r.is_directory) return false;
  Drive* d = drive(r.drive);
  if (!d) return false;
  return d->list_each(r.elements, listing_of(pattern, folders_only, details, attributes), visit);
}

int Dos::remove_entry(const Resolved& folder, const DirEntry& entry) {
  State& s = *state_;
  Drive* d = drive(folder.drive);
  if (!d) return -kPathNotFound;
  std::string host_path = folder.host_path + "/" + entry.host_name;
  if (keeps_in_memory(folder.drive) && s.memory_files.count(host_path)) {
    s.memory_files.erase(host_path);
    ++s.changes;
    return 0;
  }
  uint64_t freed = 0;
  int rc = d->remove_entry(folder.elements, entry, freed);
  if (rc == 0) {
    ++s.changes;
    note_freed(folder.drive, freed);
  }
  return rc;
}

void Dos::note_freed(int drive, uint64_t bytes) {
  DriveState& ds = state_->drives[drive];
  if (!ds.setting.free_kb) return;
  if (ds.counted_kb != ds.setting.free_kb) {
    ds.counted_kb = ds.setting.free_kb;
    ds.used_bytes = 0;
  }
  ds.used_bytes -= static_cast<int64_t>(bytes);
}

bool Dos::folder_stamp(const Resolved& folder, uint16_t& date, uint16_t& time) const {
  if (!folder.exists || !folder.is_directory) return false;
  Drive* d = drive(folder.drive);
  return d && d->folder_stamp(folder.elements, date, time);
}

StreamBytes* Dos::streams() {
  return state_->streams.data();
}

bool Dos::wildcard_match(std::string_view pattern, std::string_view name) {
  return names::wildcard_match(pattern, name);
}

void Dos::host_may_have_changed() {
  State& s = *state_;
  ++s.changes;
  for (DriveState& ds : s.drives)
    for (auto& disk : ds.disks)
      if (disk) disk->host_may_have_changed();
}

namespace {

// The drive of a disk by what its path is: an archive, an image file, else
// a folder.
std::unique_ptr<Drive> make_drive(const std::string& path, bool read_only, bool floppy) {
  if (file_disk_kind(path) == DiskKind::Archive && !is_folder(path))
    return open_archive_drive(path, floppy ? kFloppyBytes : kHardDiskBytes);
  if (file_disk_kind(path) == DiskKind::Image && !is_folder(path))
    return make_fat_drive(path, read_only);
  return std::make_unique<HostDrive>(path);
}

}  // namespace

Drive* Dos::drive(int drive) const {
  const std::string* root = host_root(drive);
  if (!root) return nullptr;
  DriveState& ds = state_->drives[drive];
  size_t at =
      ds.setting.kind == mach::DriveKind::Floppy ? static_cast<size_t>(ds.setting.inserted) : 0;
  if (ds.disks.size() <= at) ds.disks.resize(at + 1);
  if (!ds.disks[at])
    ds.disks[at] =
        make_drive(*root, ds.setting.read_only, ds.setting.kind == mach::DriveKind::Floppy);
  return ds.disks[at].get();
}

}  // namespace dos
