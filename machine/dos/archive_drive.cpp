#include "machine/dos/archive_drive.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "machine/dos/dos.h"
#include "machine/dos/host_drive.h"
#include "machine/dos/host_fs.h"
#include "machine/dos/names.h"

namespace dos {

namespace {

// The data error of a member that does not read back (13h + code 4).
constexpr int kDataError = 23;
// A table larger than this is read no further: what was read is the disk.
constexpr size_t kMostMembers = 65536;

// The archive file, read through the DOS layer's host seam (libarchive
// never opens a file itself here).
class Source {
 public:
  explicit Source(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (folder.empty()) folder = "/";
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    int root = host::fs().open_root(folder);
    if (root < 0) return;
    fd_ = host::fs().open(root, name, false);
    host::fs().close(root);
  }
  ~Source() {
    if (fd_ >= 0) host::fs().close(fd_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  static la_ssize_t read(archive* a, void* self, const void** buffer) {
    auto* s = static_cast<Source*>(self);
    int64_t n = host::fs().read(s->fd_, s->buffer_, sizeof s->buffer_);
    if (n < 0) {
      archive_set_error(a, static_cast<int>(-n), "read error");
      return -1;
    }
    *buffer = s->buffer_;
    return static_cast<la_ssize_t>(n);
  }
  static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
    auto* s = static_cast<Source*>(self);
    int64_t at = host::fs().seek(s->fd_, offset, whence);
    return at < 0 ? ARCHIVE_FATAL : at;
  }
  static la_int64_t skip(archive*, void* self, la_int64_t request) {
    auto* s = static_cast<Source*>(self);
    return host::fs().seek(s->fd_, request, SEEK_CUR) < 0 ? 0 : request;
  }

 private:
  int fd_ = -1;
  unsigned char buffer_[65536];
};

// An archive being read, from its first member on.
class Reader {
 public:
  explicit Reader(const std::string& path) : source_(path) {
    if (!source_.ok()) return;
    a_ = archive_read_new();
    // The formats and filters that read the archive alone: none that runs
    // an outside program or, as mtree does, opens the host files a
    // description names.
    archive_read_support_filter_gzip(a_);
    archive_read_support_filter_bzip2(a_);
    archive_read_support_filter_xz(a_);
    archive_read_support_filter_lzma(a_);
    archive_read_support_filter_zstd(a_);
    archive_read_support_filter_compress(a_);
    archive_read_support_format_zip(a_);
    archive_read_support_format_7zip(a_);
    archive_read_support_format_lha(a_);
    archive_read_support_format_tar(a_);
    archive_read_support_format_cpio(a_);
    archive_read_support_format_rar(a_);
    archive_read_support_format_rar5(a_);
    archive_read_support_format_cab(a_);
    archive_read_support_format_iso9660(a_);
    archive_read_set_callback_data(a_, &source_);
    archive_read_set_read_callback(a_, &Source::read);
    archive_read_set_seek_callback(a_, &Source::seek);
    archive_read_set_skip_callback(a_, &Source::skip);
    if (archive_read_open1(a_) != ARCHIVE_OK) {
      // The library says EILSEQ when no format knows the bytes; anything
      // else (a compressed stream cut short) is one it knows, damaged.
      recognised_ = archive_errno(a_) != EILSEQ;
      archive_read_free(a_);
      a_ = nullptr;
    }
  }
  ~Reader() {
    if (a_) archive_read_free(a_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return a_ != nullptr; }
  // Whether the file itself could be opened (else it is no disk in the drive).
  bool file_opened() const { return source_.ok(); }
  // Not opened, but in a format the library reads.
  bool recognised() const { return recognised_; }
  // Whether the format met encrypted members or headers so far.
  bool met_encryption() { return a_ && archive_read_has_encrypted_entries(a_) > 0; }
  archive* get() { return a_; }
  int fd() const { return source_.fd(); }
  // The next member's header, or nullptr at the end or on an error.
  archive_entry* next() {
    archive_entry* e = nullptr;
    int rc = archive_read_next_header(a_, &e);
    if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) {
      ++read_;
      return e;
    }
    ended_ = rc == ARCHIVE_EOF ? End::Whole : End::Broken;
    return nullptr;
  }
  enum class End { Not, Whole, Broken };
  End ended() const { return ended_; }
  // Headers read so far: the next one's number.
  uint64_t headers() const { return read_; }

 private:
  Source source_;
  archive* a_ = nullptr;
  bool recognised_ = false;
  uint64_t read_ = 0;
  End ended_ = End::Not;
};

// A member's path as it is stored ("/" or "\" between names), the elements
// of its place below the root; nothing for one that climbs.
bool member_elements(std::string_view path, std::vector<std::string>& out) {
  out.clear();
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    out.emplace_back(part);
  }
  return true;
}

std::string member_path(archive_entry* e) {
  const char* p = archive_entry_pathname_utf8(e);
  if (!p) p = archive_entry_pathname(e);
  return p ? p : "";
}

class ArchiveFile : public DriveFile {
 public:
  explicit ArchiveFile(std::shared_ptr<const std::vector<uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}
  int64_t read(void* out, size_t count) override {
    if (pos_ >= bytes_->size()) return 0;
    size_t n = std::min<uint64_t>(count, bytes_->size() - pos_);
    std::memcpy(out, bytes_->data() + pos_, n);
    pos_ += n;
    return static_cast<int64_t>(n);
  }
  int64_t write(const void*, size_t) override { return -kWriteProtect; }
  int64_t position() override { return static_cast<int64_t>(pos_); }
  int64_t seek(int64_t position) override {
    if (position < 0) return -kAccessDenied;
    pos_ = static_cast<uint64_t>(position);
    return position;
  }
  int64_t size() override { return static_cast<int64_t>(bytes_->size()); }
  int truncate_here() override { return -kWriteProtect; }
  int close() override { return 0; }

 private:
  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  uint64_t pos_ = 0;
};

class ArchiveDrive : public Drive {
 public:
  ArchiveDrive(std::string path, uint64_t capacity) : path_(std::move(path)), capacity_(capacity) {}

  // Reads the table of the file at the path now (and with `verify` every
  // member's bytes a DOS program could be given): what keeps it from being
  // a disk. A fault leaves an empty table.
  ArchiveFault load(bool verify);
  // The table anew, and the device error every access meets while the file
  // is no disk.
  void reload();

  bool find(DosPath path, Found& out) override;
  bool list(DosPath folder, const Listing& what, std::vector<DirEntry>& out) override;
  bool details(DosPath folder, DirEntry& entry, bool attributes) override;
  bool folder_stamp(DosPath folder, uint16_t& date, uint16_t& time) override;
  std::shared_ptr<DriveFile> open(DosPath path, bool write, int& error) override;
  int device_error() override {
    current();
    return fault_;
  }
  std::shared_ptr<DriveFile> create(DosPath, uint64_t& old_size, int& error) override {
    old_size = 0;
    error = -kWriteProtect;
    return nullptr;
  }
  int remove(DosPath, uint64_t& freed) override {
    freed = 0;
    return -kWriteProtect;
  }
  int remove_entry(DosPath, const DirEntry&, uint64_t& freed) override {
    freed = 0;
    return -kWriteProtect;
  }
  int rename(DosPath, DosPath) override { return -kWriteProtect; }
  bool free_space(uint64_t& avail, uint64_t& total) override {
    current();
    avail = 0;
    total = total_bytes_;
    return fault_ == 0;
  }
  // The archive is read again from its start for the next file opened, and
  // its table again if the file is another now.
  void host_may_have_changed() override {
    reader_.reset();
    stale_ = true;
  }

 private:
  struct Node {
    std::string host;  // its name in the archive
    std::string dos;
    bool folder = false;
    bool visible = false;
    uint8_t attrib = 0;
    uint64_t size = 0;
    bool size_known = false;  // else the bytes tell it
    uint16_t date = 0, time = 0;
    uint64_t header = 0;  // a file's member: its header's number
    std::string stored;   // and the path stored there
    std::vector<uint32_t> children;
    std::unordered_map<std::string, uint32_t> by_dos;  // visible children
  };

  // What the file was when its table was read.
  struct Identity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t mtime = 0;
    bool operator==(const Identity&) const = default;
  };
  static Identity identity_of(int fd);
  // The table of the file at the path now: read again when it is another
  // file (or changed).
  void current();

  // The node a member's path leads to, made (with the folders on the way)
  // when missing; nullopt where a file stands in the way or the kind
  // differs.
  std::optional<uint32_t> place(const std::vector<std::string>& elements, bool folder);
  void name_folder(Node& f);
  // The node of a path, every element a folder but maybe the last; nullptr
  // when there is none.
  const Node* at(DosPath path) const;
  const Node* child(const Node& folder, std::string_view dos) const;
  void fill(const Node& n, DirEntry& out) const;
  // A file's bytes, or a negative DOS error.
  int bytes_of(const Node& n, std::shared_ptr<const std::vector<uint8_t>>& out);
  // The most bytes a file's member may give: what its header says, else
  // what the disk could hold.
  uint64_t most_bytes(const Node& n) const { return n.size_known ? n.size : capacity_; }
  // Reads the current member's bytes, into `out` when given: 0, or the
  // DOS error of a member that does not read back whole or gives more than
  // it may.
  int read_member(Reader& r, const Node& n, std::vector<uint8_t>* out);

  std::string path_;
  const uint64_t capacity_;
  int fault_ = 0;            // the device error every access meets
  std::vector<Node> nodes_;  // the root first
  // Finding a node's child by host name while the table is read.
  std::unordered_map<std::string, uint32_t> building_;
  uint64_t total_bytes_ = 0;
  uint16_t file_date_ = 0, file_time_ = 0;
  Identity loaded_;
  bool stale_ = false;              // the host may have changed since loaded_
  std::unique_ptr<Reader> reader_;  // positioned after the last file read
  uint64_t cached_header_ = UINT64_MAX;
  std::shared_ptr<const std::vector<uint8_t>> cached_;
};

std::optional<uint32_t> ArchiveDrive::place(const std::vector<std::string>& elements, bool folder) {
  uint32_t at = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const bool last = i + 1 == elements.size();
    const bool want_folder = !last || folder;
    std::string key = std::to_string(at) + '/' + elements[i];
    auto it = building_.find(key);
    if (it != building_.end()) {
      if (nodes_[it->second].folder != want_folder) return std::nullopt;
      at = it->second;
      continue;
    }
    Node n;
    n.host = elements[i];
    n.folder = want_folder;
    n.date = file_date_;
    n.time = file_time_;
    n.attrib = want_folder ? kDirectory : kArchive;
    auto made = static_cast<uint32_t>(nodes_.size());
    nodes_.push_back(std::move(n));
    nodes_[at].children.push_back(made);
    building_.emplace(std::move(key), made);
    at = made;
  }
  return at;
}

void ArchiveDrive::name_folder(Node& f) {
  // As a host folder's entries are named, in the archive's order.
  std::vector<std::string> hosts;
  hosts.reserve(f.children.size());
  for (uint32_t c : f.children) hosts.push_back(nodes_[c].host);
  std::vector<std::string> dos = names::short_names(hosts);
  std::unordered_set<std::string> given;
  std::vector<size_t> again;
  for (size_t i = 0; i < f.children.size(); ++i) {
    nodes_[f.children[i]].dos = std::move(dos[i]);
    if (!given.insert(nodes_[f.children[i]].dos).second) again.push_back(i);
  }
  for (size_t i : again) {
    Node& n = nodes_[f.children[i]];
    n.dos = names::short_name_beside(
        n.host, [&](std::string_view s) { return given.count(std::string(s)) != 0; });
    given.insert(n.dos);
  }
  for (uint32_t c : f.children) {
    Node& n = nodes_[c];
    n.visible = names::valid_name(n.dos) && !names::is_device_name(n.dos);
    if (n.visible) f.by_dos.emplace(n.dos, c);
  }
}

ArchiveDrive::Identity ArchiveDrive::identity_of(int fd) {
  host::Info info;
  if (fd < 0 || host::fs().stat_open(fd, info) != 0) return {};
  return Identity{info.device, info.inode, info.size, info.mtime};
}

void ArchiveDrive::current() {
  if (!stale_) return;
  stale_ = false;
  Identity now;
  {
    Source s(path_);
    now = identity_of(s.fd());
  }
  if (now == loaded_) return;
  reload();
}

void ArchiveDrive::reload() {
  ArchiveFault fault = load(false);
  fault_ = fault == ArchiveFault::None         ? 0
           : fault == ArchiveFault::Unreadable ? -kDriveNotReady
                                               : -kDataError;
}

ArchiveFault ArchiveDrive::load(bool verify) {
  Reader r(path_);
  loaded_ = identity_of(r.fd());
  reader_.reset();
  cached_.reset();
  cached_header_ = UINT64_MAX;
  total_bytes_ = 0;
  building_.clear();
  dos_stamp(loaded_.mtime, file_date_, file_time_);
  nodes_.clear();
  nodes_.emplace_back();
  nodes_[0].folder = true;
  nodes_[0].date = file_date_;
  nodes_[0].time = file_time_;
  if (!r.ok()) {
    if (!r.file_opened()) return ArchiveFault::Unreadable;
    return r.recognised() ? ArchiveFault::Damaged : ArchiveFault::NoArchive;
  }
  ArchiveFault fault = ArchiveFault::None;
  // The bytes the members' headers say they hold, in the archive's order.
  uint64_t passed = 0;
  std::vector<std::string> elements;
  while (archive_entry* e = r.next()) {
    const uint64_t header = r.headers() - 1;
    if (header >= kMostMembers) break;
    const bool size_known = archive_entry_size_is_set(e) && archive_entry_size(e) >= 0;
    const uint64_t size = size_known ? static_cast<uint64_t>(archive_entry_size(e)) : 0;
    passed += size;
    if (archive_entry_is_encrypted(e)) {
      fault = ArchiveFault::Encrypted;
      break;
    }
    const std::string stored = member_path(e);
    const auto type = archive_entry_filetype(e);
    const bool folder = type == AE_IFDIR;
    // Links (hard links too: their bytes are another member's), devices
    // and the like are not on the disk.
    std::optional<uint32_t> placed;
    if ((type == AE_IFREG || folder) && !archive_entry_hardlink(e) && !archive_entry_symlink(e) &&
        member_elements(stored, elements) && !elements.empty())
      placed = place(elements, folder);
    if (placed) {
      Node& n = nodes_[*placed];
      if (archive_entry_mtime_is_set(e)) dos_stamp(archive_entry_mtime(e), n.date, n.time);
      if (!folder) {
        // The same path again (a tar brought up to date): the later member.
        total_bytes_ -= n.size;
        n.size = size;
        n.size_known = size_known;
        total_bytes_ += n.size;
        n.header = header;
        n.stored = stored;
        n.attrib = kArchive;
        const mode_t mode = archive_entry_perm(e);
        if (mode != 0 && (mode & 0200) == 0) n.attrib |= kReadOnly;
        if (verify && n.size <= std::min(capacity_, kLargestArchiveMember) &&
            read_member(r, n, nullptr) != 0) {
          fault = ArchiveFault::Damaged;
          break;
        }
      }
    }
    // What lies past a disk's worth is not read: in a compressed stream
    // even stepping over a member decompresses it.
    if (passed > capacity_) break;
  }
  if (fault == ArchiveFault::None && r.ended() == Reader::End::Broken)
    fault = r.met_encryption() ? ArchiveFault::Encrypted : ArchiveFault::Damaged;
  building_.clear();
  if (fault != ArchiveFault::None) {
    nodes_.resize(1);
    nodes_[0].children.clear();
    total_bytes_ = 0;
    return fault;
  }
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].folder) name_folder(nodes_[i]);
  return ArchiveFault::None;
}

const ArchiveDrive::Node* ArchiveDrive::child(const Node& folder, std::string_view dos) const {
  auto it = folder.by_dos.find(std::string(dos));
  return it == folder.by_dos.end() ? nullptr : &nodes_[it->second];
}

const ArchiveDrive::Node* ArchiveDrive::at(DosPath path) const {
  const Node* n = &nodes_[0];
  for (const std::string& name : path) {
    if (!n->folder) return nullptr;
    n = child(*n, name);
    if (!n) return nullptr;
  }
  return n;
}

bool ArchiveDrive::find(DosPath path, Found& out) {
  current();
  out = Found{};
  if (fault_) return false;
  if (path.empty()) {
    out.exists = out.is_directory = true;
    return true;
  }
  const Node* up = at(path.first(path.size() - 1));
  if (!up || !up->folder) return false;
  const Node* n = child(*up, path.back());
  out.exists = n != nullptr;
  out.is_directory = n && n->folder;
  return true;
}

void ArchiveDrive::fill(const Node& n, DirEntry& out) const {
  out.name = n.dos;
  out.host_name = n.host;
  out.attrib = n.attrib;
  out.size = n.folder ? 0 : static_cast<uint32_t>(std::min<uint64_t>(n.size, 0xFFFFFFFFu));
  out.date = n.date;
  out.time = n.time;
}

bool ArchiveDrive::list(DosPath folder, const Listing& what, std::vector<DirEntry>& out) {
  current();
  out.clear();
  if (fault_) return false;
  const Node* f = at(folder);
  if (!f || !f->folder) return false;
  for (uint32_t c : f->children) {
    const Node& n = nodes_[c];
    if (!n.visible || (what.folders_only && !n.folder) ||
        !names::wildcard_match(what.pattern, n.dos))
      continue;
    DirEntry d;
    fill(n, d);
    out.push_back(std::move(d));
  }
  return true;
}

bool ArchiveDrive::details(DosPath folder, DirEntry& entry, bool) {
  current();
  if (fault_) return false;
  const Node* f = at(folder);
  if (!f || !f->folder) return false;
  // A look-up of one name has no host path to take the host name from:
  // then the DOS name tells the entry.
  if (entry.host_name.empty()) {
    const Node* n = child(*f, entry.name);
    if (n) fill(*n, entry);
    return n != nullptr;
  }
  for (uint32_t c : f->children) {
    const Node& n = nodes_[c];
    if (n.visible && n.host == entry.host_name) {
      fill(n, entry);
      return true;
    }
  }
  return false;
}

bool ArchiveDrive::folder_stamp(DosPath folder, uint16_t& date, uint16_t& time) {
  current();
  if (fault_) return false;
  const Node* f = at(folder);
  if (!f || !f->folder) return false;
  date = f->date;
  time = f->time;
  return true;
}

int ArchiveDrive::read_member(Reader& r, const Node& n, std::vector<uint8_t>* out) {
  const uint64_t most = most_bytes(n);
  uint64_t total = 0;
  unsigned char block[65536];
  for (;;) {
    la_ssize_t got = archive_read_data(r.get(), block, sizeof block);
    if (got == 0) break;
    if (got < 0) return -kDataError;
    total += static_cast<uint64_t>(got);
    if (total > most) return -kDataError;  // more than it says, or than the disk holds
    if (out) {
      if (total > kLargestArchiveMember) return -kInsufficientMemory;
      out->insert(out->end(), block, block + got);
    }
  }
  return 0;
}

int ArchiveDrive::bytes_of(const Node& n, std::shared_ptr<const std::vector<uint8_t>>& out) {
  // Larger than the disk could hold: damage, and not decompressed to see.
  if (n.size > capacity_) return -kDataError;
  if (n.size > kLargestArchiveMember) return -kInsufficientMemory;
  if (cached_ && cached_header_ == n.header) {
    out = cached_;
    return 0;
  }
  // Files are mostly opened in the archive's order: the reader goes on
  // from the last one read when it can.
  if (!reader_ || reader_->headers() > n.header || reader_->ended() != Reader::End::Not)
    reader_ = std::make_unique<Reader>(path_);
  if (!reader_->ok()) {
    reader_.reset();
    return -kDataError;
  }
  archive_entry* e = nullptr;
  while (reader_->headers() <= n.header) {
    e = reader_->next();
    if (!e) break;
  }
  if (!e || member_path(e) != n.stored) {  // the archive is not what it was
    reader_.reset();
    return -kDataError;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  bytes->reserve(n.size);
  if (int rc = read_member(*reader_, n, bytes.get()); rc != 0) {
    reader_.reset();
    return rc;
  }
  cached_header_ = n.header;
  cached_ = bytes;
  out = std::move(bytes);
  return 0;
}

std::shared_ptr<DriveFile> ArchiveDrive::open(DosPath path, bool write, int& error) {
  current();
  if (fault_) {
    error = fault_;
    return nullptr;
  }
  if (path.empty()) {
    error = -kAccessDenied;
    return nullptr;
  }
  const Node* up = at(path.first(path.size() - 1));
  if (!up || !up->folder) {
    error = -kPathNotFound;
    return nullptr;
  }
  const Node* n = child(*up, path.back());
  if (!n) {
    error = -kFileNotFound;
    return nullptr;
  }
  if (n->folder) {
    error = -kAccessDenied;
    return nullptr;
  }
  if (write) {
    error = -kWriteProtect;
    return nullptr;
  }
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  if (int rc = bytes_of(*n, bytes); rc < 0) {
    error = rc;
    return nullptr;
  }
  return std::make_shared<ArchiveFile>(std::move(bytes));
}

}  // namespace

std::unique_ptr<Drive> open_archive_drive(const std::string& path, uint64_t capacity) {
  auto drive = std::make_unique<ArchiveDrive>(path, capacity);
  drive->reload();
  return drive;
}

ArchiveFault check_archive(const std::string& path, uint64_t capacity) {
  return ArchiveDrive(path, capacity).load(true);
}

const char* archive_fault_text(ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::Unreadable:
      return "the archive cannot be opened";
    case ArchiveFault::NoArchive:
      return "not an archive of a format read here (zip, lzh, 7z, tar...)";
    case ArchiveFault::Encrypted:
      return "the archive is encrypted";
    case ArchiveFault::Damaged:
      return "the archive is damaged";
    case ArchiveFault::None:
    default:
      return "";
  }
}

}  // namespace dos
