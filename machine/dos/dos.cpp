// The program-facing DOS calls over the machine's DOS state.
#include "machine/dos/dos.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "machine/dos/disk_kind.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/drive.h"
#include "machine/dos/host_drive.h"
#include "machine/dos/names.h"
#include "machine/dos/state.h"
#include "machine/machine.h"

namespace dos {

namespace {

// Seconds at the start of a machine running in virtual time, so that runs
// are reproducible: 1 September 1995, 09:00 UTC.
constexpr uint32_t kVirtualEpoch = 809946000;

Dos& the_dos() {
  return mach::Machine::current().dos();
}
Dos::State& st() {
  return the_dos().state();
}

// What every DOS file and folder call does first: the program is busy, not
// waiting for input; with break checking on, a pending Ctrl-Break is
// noticed here.
void begin_call() {
  mach::Machine& m = mach::Machine::current();
  m.note_input_starved(false);
  Dos::State& s = m.dos().state();
  ++s.calls;
  if (s.break_on) m.notice_break();
}

ResolvedPtr resolve(std::string_view path) {
  return the_dos().resolve(path);
}

// The drive a path names (its letter, else the current drive); -1 when the
// letter is not a drive.
int path_drive(const char* path) {
  if (path && path[0] && path[1] == ':') {
    int d = (path[0] >= 'a' && path[0] <= 'z' ? path[0] - 'a' + 'A' : path[0]) - 'A';
    return the_dos().drive_exists(d) ? d : -1;
  }
  return the_dos().current_drive();
}

OpenFile* handle_file(int handle) {
  if (handle < 0 || handle >= Dos::State::kHandles) return nullptr;
  OpenFile& f = st().files[handle];
  return f.in_use ? &f : nullptr;
}

int new_handle(const OpenFile& file) {
  auto& files = st().files;
  for (int h = 0; h < Dos::State::kHandles; ++h) {
    if (!files[h].in_use) {
      files[h] = file;
      files[h].in_use = true;
      st().streams[static_cast<size_t>(h)] = {};
      return h;
    }
  }
  if (file.file && !file.file->replaces()) file.file->close();
  return -kTooManyOpenFiles;
}

int device_handle(Device device) {
  OpenFile f;
  f.device = device;
  return new_handle(f);
}

Device device_of(const char* path) {
  std::string_view p(path);
  size_t slash = p.find_last_of("\\/:");
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  std::string base(last.substr(0, last.find('.')));
  for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return base == "CON" ? Device::Con : Device::Nul;
}

// Free bytes of a drive now: the fixed figure less what writes used up, or
// the host's, capped at 32 bits.
// The used-up count of a drive with fixed free space, for its figure now.
int64_t& used_bytes(int drive) {
  DriveState& ds = st().drives[drive];
  if (ds.counted_kb != ds.setting.free_kb) {
    ds.counted_kb = ds.setting.free_kb;
    ds.used_bytes = 0;
  }
  return ds.used_bytes;
}

uint64_t free_bytes(int drive, uint64_t* total_out = nullptr) {
  const DriveState& ds = st().drives[drive];
  uint64_t total = 0, avail = 0;
  if (ds.setting.free_kb) {
    int64_t f = static_cast<int64_t>(*ds.setting.free_kb) * 1024 - used_bytes(drive);
    avail = f < 0 ? 0 : static_cast<uint64_t>(f);
    total = avail;
  } else if (Drive* d = the_dos().drive(drive)) {
    if (!d->free_space(avail, total)) avail = total = 0;
  }
  avail = std::min<uint64_t>(avail, 0xFFFFFFFFu);
  if (total_out) *total_out = std::max(total, avail);
  return avail;
}

// The file kept in memory at a resolved path, if there is one.
std::shared_ptr<MemoryFile> memory_file(const Resolved& r) {
  auto& files = st().memory_files;
  auto it = files.find(r.host_path);
  return it == files.end() ? nullptr : it->second;
}

void stamp_now(MemoryFile& file) {
  dos_stamp(mach::host_wall_seconds(), file.date, file.time);
}

bool fixed_free(int drive) {
  return st().drives[drive].setting.free_kb.has_value();
}

// Counts the call as one file operation (tests can make a given one fail):
// 0 go on, 1 a device error answered ignore, negative the call's DOS error.
int counted(int drive, bool write, Dos::Area area = Dos::Area::Directory) {
  return the_dos().count_operation(drive, write, area);
}

// A call on a drive, made again while the critical-error hook answers
// retry to a device error the drive met in it (a damaged chain, a disk
// that refuses writes): the call's result otherwise, `ignored` when the
// hook said ignore.
template <class Call>
int on_drive(int drive, bool write, Dos::Area area, int ignored, Call call) {
  for (;;) {
    Drive* d = drive >= 0 ? the_dos().drive(drive) : nullptr;
    if (d) d->take_error();  // nothing left from an earlier call
    st().raised = false;
    int rc = call();
    if (rc >= 0 || st().raised) return rc;
    d = drive >= 0 ? the_dos().drive(drive) : nullptr;
    int e = is_device_error(rc) ? rc : d ? d->take_error() : 0;
    if (!is_device_error(e)) return rc;
    int a = the_dos().raise_device_error(drive, e, write, area);
    if (a == 0) continue;
    return a == 1 ? ignored : a;
  }
}

// The drive a path names for on_drive (-1: none).
int drive_of(const char* path) {
  return path && *path ? path_drive(path) : -1;
}

constexpr size_t kReadAhead = 4096;

int64_t host_read(DriveFile& file, uint8_t* out, size_t count) {
  return file.read(out, count);
}

// Raw bytes of the file. A read-only file is read ahead in 4 K pieces, so a
// program reading it a byte at a time does not cost a host read per byte;
// nothing else reads or moves that handle, so the bytes come in the same
// order as without.
int64_t raw_read(OpenFile& f, uint8_t* out, size_t count) {
  if (f.memory) {
    const std::vector<uint8_t>& bytes = f.memory->bytes;
    size_t n = f.memory_pos < bytes.size() ? std::min(count, bytes.size() - f.memory_pos) : 0;
    if (n > 0) std::memcpy(out, bytes.data() + f.memory_pos, n);
    f.memory_pos += n;
    return static_cast<int64_t>(n);
  }
  if (!f.file) return 0;
  if (f.writable) return host_read(*f.file, out, count);
  if (f.ahead_pos == f.ahead.size()) {
    f.ahead.clear();
    f.ahead_pos = 0;
    if (count >= kReadAhead) return host_read(*f.file, out, count);
    f.ahead.resize(kReadAhead);
    int64_t n = host_read(*f.file, f.ahead.data(), kReadAhead);
    f.ahead.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) return n;
  }
  size_t n = std::min(count, f.ahead.size() - f.ahead_pos);
  std::memcpy(out, f.ahead.data() + f.ahead_pos, n);
  f.ahead_pos += n;
  return static_cast<int64_t>(n);
}

// What a read or write that failed gives the program: a drive's device
// error as it is (raised through the hook), else access denied.
int failed(int64_t error) {
  int e = static_cast<int>(error);
  return is_device_error(e) ? e : -kAccessDenied;
}

// Reads raw bytes; text mode drops CR and stops for good at Ctrl-Z.
int read_file(OpenFile& f, uint8_t* out, uint16_t count) {
  if (f.mode == Mode::Binary) {
    size_t done = 0;
    while (done < count) {
      int64_t n = raw_read(f, out + done, count - done);
      if (n < 0) return done ? static_cast<int>(done) : failed(n);
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
  }
  size_t done = 0;
  uint8_t raw[512];
  while (done < count && !f.ended) {
    size_t want = std::min<size_t>(sizeof raw, count - done);
    int64_t n = raw_read(f, raw, want);
    if (n < 0) return done ? static_cast<int>(done) : failed(n);
    if (n == 0) break;
    // Up to a Ctrl-Z, each run between CRs in one copy.
    const uint8_t* from = raw;
    const uint8_t* end = raw + n;
    if (const void* z = std::memchr(raw, 0x1A, static_cast<size_t>(n))) {
      end = static_cast<const uint8_t*>(z);
      f.ended = true;
    }
    while (from < end) {
      const void* cr = std::memchr(from, '\r', static_cast<size_t>(end - from));
      const uint8_t* stop = cr ? static_cast<const uint8_t*>(cr) : end;
      std::memcpy(out + done, from, static_cast<size_t>(stop - from));
      done += static_cast<size_t>(stop - from);
      from = cr ? stop + 1 : end;
    }
  }
  return static_cast<int>(done);
}

}  // namespace

// --- drives and folders ---------------------------------------------------

int get_drive() {
  begin_call();
  return the_dos().current_drive();
}

void set_drive(int drive) {
  begin_call();
  if (the_dos().drive_exists(drive)) st().current = drive;
}

static int chdir_once(const char* path) {
  begin_call();
  int drive = path && *path ? path_drive(path) : -1;
  if (int c = counted(drive, false)) return c < 0 ? c : 0;
  if (!path || !*path) return -kPathNotFound;
  if (drive < 0) return -kPathNotFound;
  int a = the_dos().check_access(drive, false);
  if (a < 0) return a;
  if (a == 1) return 0;
  auto r = resolve(path);
  if (!r || !r->exists || !r->is_directory) return -kPathNotFound;
  std::string folder = r->dos_path.substr(2);
  if (r->dos_path.size() > 66) return -kPathNotFound;  // DOS's longest current folder
  st().drives[drive].cwd = folder;
  return 0;
}

int chdir(const char* path) {
  return on_drive(drive_of(path), false, Dos::Area::Directory, 0, [&] { return chdir_once(path); });
}

void about_to_change(const char* folder) {
  begin_call();
  mach::ChangeKeeper* keeper = mach::Machine::current().settings().keeper;
  int d = path_drive(folder);
  if (!keeper || d < 0) return;
  Drive* drive = the_dos().drive(d);
  const std::string* root = the_dos().host_root(d);
  if (!drive || !root) return;
  mach::ChangeTarget target;
  target.drive = static_cast<char>('A' + d);
  target.dos_path = folder;
  if (dynamic_cast<HostDrive*>(drive)) {
    auto r = resolve(folder);
    if (!r || !r->exists || !r->is_directory) return;
    target.host_path = r->host_path;
  } else if (file_disk_kind(*root) == DiskKind::Image) {
    target.host_path = *root;  // the whole image: its folders are no host folders
    target.image = true;
  } else {
    return;  // an archive: nothing on it can change
  }
  keeper->about_to_change(target);
  // What was kept was read outside the machine's view.
  the_dos().host_may_have_changed();
}

int getcwd(int drive, char* buffer80) {
  begin_call();
  int d = drive == 0 ? the_dos().current_drive() : drive - 1;
  if (!the_dos().drive_exists(d)) return -kInvalidDrive;
  std::string s = std::string(1, static_cast<char>('A' + d)) + ":" + the_dos().current_folder(d);
  if (s.size() > 79) s.resize(79);
  std::memcpy(buffer80, s.c_str(), s.size() + 1);
  return 0;
}

// The 16-bit fields hold the free bytes as 512-byte sectors in clusters of
// the fewest sectors (1, 2, 4, ... 128) that keep the count of clusters
// within 65535; the reported figure is the free bytes rounded down to a
// whole cluster. Up to 32 M the cluster is one sector, so every K shows
// (5,242,880 bytes give 10240 clusters = 5120 K; 5,242,879 give 10239 =
// 5119 K); the largest figure, 65535 clusters of 64 K, stays below 4 G.
int disk_free(int drive, DiskFree& out) {
  begin_call();
  int d = drive == 0 ? the_dos().current_drive() : drive - 1;
  if (int c = counted(d, false)) {
    out = DiskFree{0, 0, 512, 1};
    return c < 0 ? -1 : 0;
  }
  if (!the_dos().drive_exists(d)) return -1;
  int a = the_dos().check_access(d, false);
  if (a < 0) return -1;
  out = DiskFree{0, 0, 512, 1};
  if (a == 1) return 0;
  uint64_t total = 0;
  uint64_t avail = free_bytes(d, &total);
  uint32_t spc = 1;
  while (spc < 128 && avail / (512ull * spc) > 0xFFFF) spc *= 2;
  uint64_t cluster = 512ull * spc;
  out.sectors_per_cluster = static_cast<uint16_t>(spc);
  out.avail_clusters = static_cast<uint16_t>(std::min<uint64_t>(avail / cluster, 0xFFFF));
  out.total_clusters = static_cast<uint16_t>(
      std::max<uint64_t>(std::min<uint64_t>(total / cluster, 0xFFFF), out.avail_clusters));
  return 0;
}

// --- files -----------------------------------------------------------------

static int open_read_once(const char* path, Mode mode) {
  begin_call();
  int drive = path && *path ? path_drive(path) : -1;
  if (int c = counted(drive, false)) return c < 0 ? c : device_handle(Device::Nul);
  if (!path || !*path) return -kFileNotFound;
  if (drive < 0) return -kPathNotFound;
  int a = the_dos().check_access(drive, false);
  if (a < 0) return a;
  if (a == 1) return device_handle(Device::Nul);
  auto r = resolve(path);
  if (!r) return -kPathNotFound;
  if (r->is_device) return device_handle(device_of(path));
  if (!r->exists) return -kFileNotFound;
  if (r->is_directory) return -kAccessDenied;
  if (std::shared_ptr<MemoryFile> kept = memory_file(*r)) {
    OpenFile f;
    f.memory = std::move(kept);
    f.mode = mode;
    f.drive = drive;
    return new_handle(f);
  }
  Drive* d = the_dos().drive(drive);
  int error = -kPathNotFound;
  std::shared_ptr<DriveFile> file = d ? d->open(r->elements, false, error) : nullptr;
  if (!file) return error;
  OpenFile f;
  f.file = std::move(file);
  f.mode = mode;
  f.drive = drive;
  return new_handle(f);
}

int open_read(const char* path, Mode mode) {
  return on_drive(drive_of(path), false, Dos::Area::Directory, 0,
                  [&] { return open_read_once(path, mode); });
}

static int create_once(const char* path) {
  begin_call();
  int drive = path && *path ? path_drive(path) : -1;
  if (int c = counted(drive, true)) return c < 0 ? c : device_handle(Device::Nul);
  if (!path || !*path) return -kPathNotFound;
  if (drive < 0) return -kPathNotFound;
  int a = the_dos().check_access(drive, true);
  if (a < 0) return a;
  if (a == 1) return device_handle(Device::Nul);
  auto r = resolve(path);
  if (!r) return -kPathNotFound;
  if (r->is_device) return device_handle(device_of(path));
  if (r->is_directory) return -kAccessDenied;
  std::shared_ptr<MemoryFile> kept = memory_file(*r);
  if (kept || (!r->exists && the_dos().keeps_in_memory(drive))) {
    if (!kept) {
      kept = std::make_shared<MemoryFile>();
      kept->host_path = r->host_path;
      kept->drive = drive;
      kept->dos_path = r->elements;
      st().memory_files[r->host_path] = kept;
      ++st().changes;
    }
    kept->bytes.clear();
    stamp_now(*kept);
    OpenFile f;
    f.memory = std::move(kept);
    f.drive = drive;
    f.writable = true;
    return new_handle(f);
  }
  Drive* d = the_dos().drive(drive);
  if (!d) return -kPathNotFound;
  uint64_t old_size = 0;
  int error = -kAccessDenied;
  std::shared_ptr<DriveFile> file = d->create(r->elements, old_size, error);
  if (!file) return error;
  ++st().changes;
  if (fixed_free(drive)) used_bytes(drive) -= static_cast<int64_t>(old_size);
  OpenFile f;
  if (file->replaces()) f.replaced_size = old_size;
  f.file = std::move(file);
  f.drive = drive;
  f.writable = true;
  return new_handle(f);
}

int create(const char* path) {
  return on_drive(drive_of(path), true, Dos::Area::Directory, 0, [&] { return create_once(path); });
}

// A long copy goes block by block: the front end answers between blocks.
static constexpr uint16_t kBlockWorthAnAnswer = 4096;
static void between_blocks(uint16_t count) {
  mach::Machine& m = mach::Machine::current();
  if (count >= kBlockWorthAnAnswer && m.frontend()) m.frontend()->busy();
}

static int read_once(int handle, void* buffer, uint16_t count) {
  begin_call();
  OpenFile* f = handle_file(handle);
  if (int c = counted(f ? f->drive : -1, false, Dos::Area::Data)) return c < 0 ? c : 0;
  f = handle_file(handle);  // a device-error dialog runs DOS calls of its own
  if (!f) return -kInvalidHandle;
  if (f->device != Device::None) return 0;
  int a = the_dos().check_access(f->drive, false, Dos::Area::Data);
  if (a < 0) return a;
  if (a == 1) return 0;
  // Bytes getc read ahead come first.
  auto* out = static_cast<uint8_t*>(buffer);
  StreamBytes& left = st().streams[static_cast<size_t>(handle)];
  uint16_t buffered = static_cast<uint16_t>(std::min<ptrdiff_t>(count, left.end - left.next));
  if (buffered > 0) {
    std::memcpy(out, left.next, buffered);
    left.next += buffered;
    if (buffered == count) return count;
  }
  int n = read_file(*f, out + buffered, static_cast<uint16_t>(count - buffered));
  if (n < 0) return buffered > 0 ? buffered : n;
  return buffered + n;
}

int read(int handle, void* buffer, uint16_t count) {
  between_blocks(count);
  OpenFile* f = handle_file(handle);
  return on_drive(f ? f->drive : -1, false, Dos::Area::Data, 0,
                  [&] { return read_once(handle, buffer, count); });
}

namespace {

int write_bytes(int handle, const void* buffer, uint16_t count) {
  OpenFile* f = handle_file(handle);
  if (int c = counted(f ? f->drive : -1, true, Dos::Area::Data)) return c < 0 ? c : count;
  f = handle_file(handle);
  if (!f) return -kInvalidHandle;
  if (f->device == Device::Con) {
    mach::Machine::current().console_write(
        std::string_view(static_cast<const char*>(buffer), count));
    return count;
  }
  if (f->device != Device::None) return count;
  if (!f->writable) return -kAccessDenied;
  int a = the_dos().check_access(f->drive, true, Dos::Area::Data);
  if (a < 0) return a;
  if (a == 1) return count;
  if (f->memory) {
    // A write of nothing sets the file's end here, as on a disk.
    std::vector<uint8_t>& bytes = f->memory->bytes;
    if (count == 0) bytes.resize(std::min(bytes.size(), f->memory_pos));
    if (f->memory_pos + count > bytes.size()) bytes.resize(f->memory_pos + count);
    if (count > 0) std::memcpy(bytes.data() + f->memory_pos, buffer, count);
    f->memory_pos += count;
    stamp_now(*f->memory);
    return count;
  }
  if (!f->file) return -kAccessDenied;
  DriveFile& file = *f->file;
  if (count == 0) {
    // A write of nothing sets the file's end here.
    int64_t pos = file.position();
    int64_t size = file.size();
    if (pos >= 0 && size > pos && fixed_free(f->drive)) used_bytes(f->drive) -= size - pos;
    return file.truncate_here() == 0 ? 0 : -kAccessDenied;
  }
  // Only a drive with a fixed free figure needs to know how far the write
  // grows the file; on others the host's own disk-full gives the short count.
  bool counting = fixed_free(f->drive);
  size_t allowed = count;
  int64_t pos = 0;
  uint64_t size = 0;
  if (counting) {
    pos = file.position();
    int64_t now = file.size();
    if (pos < 0 || now < 0) return -kAccessDenied;
    uint64_t end = static_cast<uint64_t>(pos) + count;
    size = static_cast<uint64_t>(now);
    uint64_t growth = end > size ? end - size : 0;
    uint64_t room = free_bytes(f->drive);
    if (growth > room) allowed = count - static_cast<size_t>(growth - room);
  }
  size_t done = 0;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  while (done < allowed) {
    int64_t n = file.write(p + done, allowed - done);
    if (n < 0 && done == 0 && is_device_error(static_cast<int>(n))) return static_cast<int>(n);
    if (n <= 0) break;  // the disk is full: a short count
    done += static_cast<size_t>(n);
  }
  if (counting) {
    uint64_t new_end = static_cast<uint64_t>(pos) + done;
    if (new_end > size) used_bytes(f->drive) += static_cast<int64_t>(new_end - size);
  }
  return static_cast<int>(done);
}

}  // namespace

int write(int handle, const void* buffer, uint16_t count) {
  between_blocks(count);
  begin_call();
  OpenFile* at = handle_file(handle);
  int n = on_drive(at ? at->drive : -1, true, Dos::Area::Data, count,
                   [&] { return write_bytes(handle, buffer, count); });
  if (OpenFile* f = handle_file(handle); f && f->file && f->file->replaces() && n < count) {
    // A file written anew that missed bytes never takes the old one's place.
    f->short_write = true;
    f->file->keep_old();
  }
  return n;
}

StreamBytes* running_streams = nullptr;

// getc with its buffer run out: one DOS read refills it.
int refill_getc(int handle) {
  OpenFile* f = handle_file(handle);
  if (!f || f->writable) {
    uint8_t c = 0;
    return read(handle, &c, 1) == 1 ? c : -1;
  }
  // The buffer is empty here, so read() takes nothing from it first.
  auto& bytes = st().stream_bytes[static_cast<size_t>(handle)];
  int n = read(handle, bytes.data(), static_cast<uint16_t>(bytes.size()));
  f = handle_file(handle);  // a device-error dialog may have closed it
  if (n <= 0 || !f) return -1;
  st().streams[static_cast<size_t>(handle)] = {bytes.data() + 1, bytes.data() + n};
  return bytes[0];
}

int get_line(int handle, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  int n = 0;
  while (n < size - 1) {
    StreamBytes* s = running_streams && static_cast<unsigned>(handle) < kStreamHandles
                         ? &running_streams[handle]
                         : nullptr;
    if (s && s->next != s->end) {
      size_t want = std::min<size_t>(static_cast<size_t>(s->end - s->next),
                                     static_cast<size_t>(size - 1 - n));
      const void* nl = std::memchr(s->next, '\n', want);
      size_t take = nl ? static_cast<size_t>(static_cast<const uint8_t*>(nl) - s->next) + 1 : want;
      std::memcpy(buffer + n, s->next, take);
      s->next += take;
      n += static_cast<int>(take);
      if (nl) break;
      continue;
    }
    int c = refill_getc(handle);
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = 0;
  return n;
}

int close(int handle) {
  begin_call();
  OpenFile* f = handle_file(handle);
  // A close that fails still gives the handle back, as DOS does.
  int c = counted(f ? f->drive : -1, f && f->writable);
  f = handle_file(handle);
  if (!f) return c < 0 ? c : -kInvalidHandle;
  if (f->file) {
    // A file written anew takes the old one's place here, whole and on the
    // disk; else the old file stays (and so does its room on a drive of
    // fixed free space).
    const bool replaces = f->file->replaces();
    const int64_t written = replaces ? f->file->size() : 0;
    const int rc = f->file->close();
    if (replaces && rc < 0 && fixed_free(f->drive))
      used_bytes(f->drive) +=
          static_cast<int64_t>(f->replaced_size) - std::max<int64_t>(written, 0);
    if (rc < 0 && !f->short_write && c == 0) c = -kAccessDenied;
  }
  *f = OpenFile{};
  st().streams[static_cast<size_t>(handle)] = {};
  return c < 0 ? c : 0;
}

static int remove_once(const char* path) {
  begin_call();
  int drive = path && *path ? path_drive(path) : -1;
  if (int c = counted(drive, true)) return c < 0 ? c : 0;
  if (!path || !*path) return -kFileNotFound;
  if (std::strpbrk(path, "?*")) return -kFileNotFound;
  if (drive < 0) return -kPathNotFound;
  int a = the_dos().check_access(drive, true);
  if (a < 0) return a;
  if (a == 1) return 0;
  auto r = resolve(path);
  if (!r) return -kPathNotFound;
  if (r->is_device || r->is_directory) return -kAccessDenied;
  if (!r->exists) return -kFileNotFound;
  if (memory_file(*r)) {
    st().memory_files.erase(r->host_path);
    ++st().changes;
    return 0;
  }
  Drive* d = the_dos().drive(drive);
  if (!d) return -kPathNotFound;
  uint64_t freed = 0;
  int rc = d->remove(r->elements, freed);
  if (rc < 0) return rc;
  ++st().changes;
  if (fixed_free(drive)) used_bytes(drive) -= static_cast<int64_t>(freed);
  return 0;
}

int remove(const char* path) {
  return on_drive(drive_of(path), true, Dos::Area::Directory, 0, [&] { return remove_once(path); });
}

static int remove_listed_once(const Resolved& folder, const DirEntry& entry) {
  begin_call();
  const int drive = folder.drive;
  if (int c = counted(drive, true)) return c < 0 ? c : 0;
  int a = the_dos().check_access(drive, true);
  if (a < 0) return a;
  if (a == 1) return 0;
  if (entry.attrib & kDirectory) return -kAccessDenied;
  return the_dos().remove_entry(folder, entry);
}

int remove_listed(const Resolved& folder, const DirEntry& entry) {
  return on_drive(folder.drive, true, Dos::Area::Directory, 0,
                  [&] { return remove_listed_once(folder, entry); });
}

// --- find-first / find-next ------------------------------------------------

namespace {

constexpr uint8_t kSearchMagic[4] = {'F', 'N', 'D', '1'};

bool attrib_allowed(uint8_t entry, uint8_t search) {
  return (entry & (kHidden | kSystem | kDirectory) & ~search) == 0;
}

void fill_record(FindRecord& rec, const DirEntry& e) {
  rec.attrib = e.attrib;
  rec.time = e.time;
  rec.date = e.date;
  rec.size = e.size;
  std::memset(rec.name, 0, sizeof rec.name);
  std::memcpy(rec.name, e.name.c_str(), std::min<size_t>(e.name.size(), 12));
}

// The search's listing: the entries whose names match, with their
// details; taken again when the drives changed since.
bool take_listing(Search& s, const Resolved* folder = nullptr) {
  Dos& d = the_dos();
  const uint64_t changes = st().changes;
  if (s.listing && changes == s.changes) return true;
  ResolvedPtr found;
  if (!folder) {
    found = resolve(s.folder);
    if (!found) return false;
    folder = found.get();
  }
  auto entries = d.list(*folder, s.pattern, false, true, true);
  if (!entries) return false;
  s.listing = std::make_shared<const std::vector<DirEntry>>(std::move(*entries));
  s.changes = changes;
  s.next = 0;
  return true;
}

// The next match of a search after the last one returned.
int search_next(Search& s, FindRecord& rec, const Resolved* folder = nullptr) {
  if (s.single && s.started) return -kNoMoreFiles;
  if (!take_listing(s, folder)) return -kNoMoreFiles;
  // A folder below the root starts with "." and "..", as on a disk.
  while (!s.root && (s.attrib & kDirectory) && s.dots_done < 2) {
    DirEntry dot;
    dot.name = s.dots_done == 0 ? "." : "..";
    dot.attrib = kDirectory;
    ++s.dots_done;
    if (names::wildcard_match(s.pattern, dot.name)) {
      fill_record(rec, dot);
      return 0;
    }
  }
  s.dots_done = 2;
  const std::vector<DirEntry>& entries = *s.listing;
  for (size_t i = s.next; i < entries.size(); ++i) {
    const DirEntry& e = entries[i];
    bool dir = (e.attrib & kDirectory) != 0;
    if (s.started && s.next == 0) {
      // A listing read anew: listing order, folders first, then by name.
      if (s.last_dir && dir && e.name <= s.last_name) continue;
      if (!s.last_dir && (dir || e.name <= s.last_name)) continue;
    }
    if (!attrib_allowed(e.attrib, s.attrib)) continue;
    if (!names::wildcard_match(s.pattern, e.name)) continue;
    s.started = true;
    s.last_dir = dir;
    s.last_name = e.name;
    s.next = i + 1;
    fill_record(rec, e);
    return 0;
  }
  s.next = entries.size();
  return -kNoMoreFiles;
}

// The entry of a name without wildcards, from a look-up of it alone.
int search_single(Search& s, FindRecord& rec) {
  s.single = true;
  std::string path = s.folder + (s.root ? "" : "\\") + s.pattern;
  ResolvedPtr r = resolve(path);
  if (!r || !r->exists || r->is_device) return -kNoMoreFiles;
  size_t cut = r->host_path.rfind('/');
  DirEntry e;
  e.name = s.pattern;
  // A drive with no host folder (an image) knows its entries by DOS name.
  e.host_name = r->host_path.empty() ? e.name : r->host_path.substr(cut + 1);
  if (std::shared_ptr<MemoryFile> kept = memory_file(*r)) {
    e.attrib = kArchive;
    e.size = static_cast<uint32_t>(kept->bytes.size());
    e.date = kept->date;
    e.time = kept->time;
  } else {
    Drive* d = the_dos().drive(r->drive);
    const std::vector<std::string>& path = r->elements;
    if (!d || path.empty() || !d->details(DosPath(path).first(path.size() - 1), e, true))
      return -kNoMoreFiles;
  }
  if (!attrib_allowed(e.attrib, s.attrib)) return -kNoMoreFiles;
  s.started = true;
  fill_record(rec, e);
  return 0;
}

}  // namespace

static int find_first_once(const char* pattern, uint8_t attrib, FindRecord& record) {
  begin_call();
  std::memset(&record, 0, sizeof record);
  if (!pattern || !*pattern) return -kFileNotFound;
  int drive = path_drive(pattern);
  if (drive < 0) return -kPathNotFound;
  int a = the_dos().check_access(drive, false);
  if (a < 0) return a;
  if (a == 1) return -kNoMoreFiles;
  std::string p(pattern);
  std::replace(p.begin(), p.end(), '/', '\\');
  size_t cut = p.find_last_of("\\:");
  std::string folder = cut == std::string::npos ? "" : p.substr(0, cut + 1);
  std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
  std::string element = names::parse_element(last, true);
  if (element.empty()) return -kFileNotFound;
  auto r = resolve(folder.empty() ? "." : (folder.back() == ':' ? folder + "." : folder));
  if (!r || !r->exists || !r->is_directory) return -kPathNotFound;
  if ((attrib & ~(kReadOnly | kArchive)) == kVolume) return -kNoMoreFiles;  // no labels
  Dos::State& s = st();
  Search search;
  search.folder = r->dos_path;
  search.pattern = element;
  search.attrib = attrib;
  search.drive = r->drive;
  search.root = r->dos_path.size() == 3;
  bool plain =
      element.find_first_of("?*") == std::string::npos && element != "." && element != "..";
  int rc = plain ? search_single(search, record) : search_next(search, record, &*r);
  if (rc < 0) return -kNoMoreFiles;
  // Keep a bounded number of searches: programs abandon them freely.
  if (s.searches.size() >= 64) s.searches.erase(s.searches.begin());
  uint32_t id = s.next_search++;
  s.searches[id] = std::move(search);
  std::memcpy(record.reserved, kSearchMagic, 4);
  std::memcpy(record.reserved + 4, &id, 4);
  return 0;
}

int find_first(const char* pattern, uint8_t attrib, FindRecord& record) {
  return on_drive(drive_of(pattern), false, Dos::Area::Directory, 0,
                  [&] { return find_first_once(pattern, attrib, record); });
}

static int find_next_once(FindRecord& record) {
  begin_call();
  if (std::memcmp(record.reserved, kSearchMagic, 4) != 0) return -kNoMoreFiles;
  uint32_t id = 0;
  std::memcpy(&id, record.reserved + 4, 4);
  Dos::State& s = st();
  auto it = s.searches.find(id);
  if (it == s.searches.end()) return -kNoMoreFiles;
  int a = the_dos().check_access(it->second.drive, false);
  if (a < 0) return a;
  if (a == 1) return -kNoMoreFiles;
  it = s.searches.find(id);  // the hook may have run other searches
  if (it == s.searches.end()) return -kNoMoreFiles;
  int rc = search_next(it->second, record);
  if (rc < 0) s.searches.erase(it);
  return rc;
}

int find_next(FindRecord& record) {
  int drive = -1;
  if (std::memcmp(record.reserved, kSearchMagic, 4) == 0) {
    uint32_t id = 0;
    std::memcpy(&id, record.reserved + 4, 4);
    auto it = st().searches.find(id);
    if (it != st().searches.end()) drive = it->second.drive;
  }
  return on_drive(drive, false, Dos::Area::Directory, 0, [&] { return find_next_once(record); });
}

// --- clock, memory, environment ---------------------------------------------

uint32_t time_seconds() {
  mach::Machine& m = mach::Machine::current();
  if (m.settings().virtual_time) return kVirtualEpoch + static_cast<uint32_t>(m.now_ms() / 1000);
  return static_cast<uint32_t>(mach::host_wall_seconds());
}

uint16_t largest_free_paragraphs() {
  const Dos::State& s = st();
  return static_cast<uint16_t>(s.free_paragraphs -
                               std::min<uint32_t>(s.used_paragraphs, s.free_paragraphs));
}

uint16_t own_block_paragraphs() {
  return st().own_paragraphs;
}

void* mem_alloc(uint32_t bytes) {
  Dos::State& s = st();
  uint32_t paragraphs = (bytes + 15) / 16;
  if (bytes > 0xFFFFFFF0u || paragraphs > largest_free_paragraphs()) return nullptr;
  void* p = std::malloc(std::max<uint32_t>(bytes, 1));
  if (!p) return nullptr;
  s.blocks[p] = paragraphs;
  s.used_paragraphs += paragraphs;
  return p;
}

void mem_free(void* block) {
  if (!block) return;
  Dos::State& s = st();
  auto it = s.blocks.find(block);
  if (it == s.blocks.end()) return;
  s.used_paragraphs -= it->second;
  std::free(it->first);
  s.blocks.erase(it);
}

const char* env(const char* name) {
  if (!name) return nullptr;
  for (const auto& [key, value] : st().env) {
    if (strcasecmp(key.c_str(), name) == 0) return value.c_str();
  }
  return nullptr;
}

// --- Ctrl-Break and critical errors ----------------------------------------

void set_break_checking(bool on) {
  st().break_on = on;
}
bool break_checking() {
  return st().break_on;
}
void set_ctrl_break_hook(BreakHook hook) {
  st().break_hook = hook;
}
void set_critical_error_hook(CriticalHook hook) {
  st().critical_hook = hook;
}

}  // namespace dos
