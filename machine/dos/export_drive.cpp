/*
 * Copies all files and folders a drive lists into a host folder, and keeps such copies by disk so
 * an unchanged disk is not copied twice. A request for a disk makes a fresh folder under one
 * temporary root, then the exporter walks the drive depth first, reading through the drive and
 * writing through the host file layer. One path grows and shrinks with the walk, and one byte
 * budget is shared by all files. The first error ends the copy and travels back unchanged.
 */
#include "machine/dos/export_drive.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <vector>

#include "machine/dos/host_fs.h"

namespace dos {

namespace {

constexpr size_t kChunk = 64 * 1024;
constexpr int kDataError = 23;  // 13h + critical code 4

// The host time of a DOS date and time (local time, as DOS keeps it).
int64_t host_time(uint16_t date, uint16_t time) {
  // Month and day are raised to at least 1, so a zero date becomes 1 January 1980. Date 0x5A21
  // gives year 80 + 45, month 1, day 1: 1 January 2025.
  struct tm tm {};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = std::max(1, (date >> 5) & 0x0F) - 1;
  tm.tm_mday = std::max(1, date & 0x1F);
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  // Lets mktime work out whether summer time applied on that date.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

std::string dos_text(DosPath path) {
  std::string out;
  for (const std::string& e : path) out += (out.empty() ? "" : "\\") + e;
  return out;
}

std::string host_text(DosPath path) {
  std::string out;
  for (const std::string& e : path) out += (out.empty() ? "" : "/") + e;
  return out;
}

// A host program (an ELF file or a #! script) keeps the host's execute
// permission in the copy, so a child can start it from there.
bool host_program(const char* head, size_t n) {
  return (n >= 4 && std::memcmp(head,
                                "\x7f"
                                "ELF",
                                4) == 0) ||
         (n >= 2 && head[0] == '#' && head[1] == '!');
}

class Exporter {
 public:
  Exporter(Drive& drive, const std::string& folder, int root, std::string& failed)
      : drive_(drive), folder_(folder), root_(root), failed_(failed) {
    // A disk holds no more than its size: files past it share their
    // clusters (a damaged disk), and the copy stops there.
    uint64_t avail = 0, total = 0;
    // Without a usable total the budget stays at UINT64_MAX, in effect no limit.
    if (drive_.free_space(avail, total) && total > 0) room_ = total;
  }

  int folder(std::vector<std::string>& path) {
    std::vector<DirEntry> entries;
    Drive::Listing what;
    if (!drive_.list(path, what, entries)) {
      // A folder the disk cannot read: the drive's own error.
      int e = drive_.take_error();
      return fail(path, e ? e : -kPathNotFound);
    }
    for (const DirEntry& e : entries) {
      // Following "." or ".." would make the walk recurse without end; a volume label is no file
      // to copy.
      if (e.name.empty() || e.name == "." || e.name == ".." || (e.attrib & kVolume)) continue;
      path.push_back(e.name);
      int rc = 0;
      if (e.attrib & kDirectory) {
        if (host::scratch().make_folder(host_path(path)) != 0) return fail(path, -kAccessDenied);
        rc = folder(path);
        uint16_t date = e.date, time = e.time;
        drive_.folder_stamp(path, date, time);
        // Stamped only after its contents are copied, since making entries in a folder changes its
        // modification time.
        if (rc == 0 &&
            host::scratch().set_stamp(host_path(path), host_time(date, time), false) != 0)
          rc = fail(path, -kAccessDenied);
      } else {
        rc = file(path, e);
      }
      path.pop_back();
      if (rc != 0) return rc;
    }
    return 0;
  }

 private:
  int file(DosPath path, const DirEntry& entry) {
    int error = 0;
    std::shared_ptr<DriveFile> in = drive_.open(path, false, error);
    if (!in) return fail(path, error < 0 ? error : -kFileNotFound);
    std::vector<char> buffer(kChunk);
    // The first chunk is read before the host file is made, because its opening bytes decide the
    // execute permission. An empty file gives 0 here, skips the copy loop and is still created and
    // stamped.
    int64_t got = in->read(buffer.data(), buffer.size());
    if (got < 0) {
      in->close();
      return fail(path, static_cast<int>(got));
    }
    host::Fs& fs = host::fs();
    int out = fs.create(root_, host_text(path), true,
                        host_program(buffer.data(), static_cast<size_t>(got)));
    if (out < 0) {
      in->close();
      return fail(path, -kAccessDenied);
    }
    int rc = 0;
    while (got > 0 && rc == 0) {
      // With a total of 100,000, a 70,000-byte file leaves 30,000; a following 40,000-byte file
      // then fails on its first chunk.
      if (static_cast<uint64_t>(got) > room_) {
        rc = -kDataError;
        break;
      }
      room_ -= static_cast<uint64_t>(got);
      const char* at = buffer.data();
      // A write may take fewer bytes than asked, so the rest is offered again.
      for (int64_t left = got; left > 0 && rc == 0;) {
        int64_t put = fs.write(out, at, static_cast<size_t>(left));
        if (put <= 0) rc = -kAccessDenied;
        at += put;
        left -= put;
      }
      if (rc == 0) got = in->read(buffer.data(), buffer.size());
      if (got < 0) rc = static_cast<int>(got);
    }
    in->close();
    // A failed close counts as an error, but does not hide an earlier one.
    if (fs.close(out) != 0 && rc == 0) rc = -kAccessDenied;
    if (rc == 0 &&
        host::scratch().set_stamp(host_path(path), host_time(entry.date, entry.time), true) != 0)
      rc = -kAccessDenied;
    return rc == 0 ? 0 : fail(path, rc);
  }

  std::string host_path(DosPath path) const { return folder_ + "/" + host_text(path); }
  int fail(DosPath path, int error) {
    failed_ = dos_text(path);
    return error;
  }

  Drive& drive_;
  const std::string& folder_;
  int root_;
  std::string& failed_;
  uint64_t room_ = UINT64_MAX;  // bytes the copy may still hold
};

}  // namespace

// An error at the root itself leaves failed empty. After an error the partial copy remains for the
// caller to remove.
int export_drive(Drive& drive, const std::string& host_folder, std::string& failed) {
  failed.clear();
  host::Fs& fs = host::fs();
  int root = fs.open_root(host_folder);
  if (root < 0) return -kAccessDenied;
  Exporter exporter(drive, host_folder, root, failed);
  std::vector<std::string> path;
  int rc = exporter.folder(path);
  uint16_t date = 0, time = 0;
  if (rc == 0 && drive.folder_stamp(path, date, time) && date != 0)
    host::scratch().set_stamp(host_folder, host_time(date, time), false);
  fs.close(root);
  return rc;
}

DiskCopies::~DiskCopies() {
  if (!root_.empty()) host::scratch().remove_tree(root_);
}

std::optional<std::string> DiskCopies::copy_of(const std::string& disk, const std::string& version,
                                               Drive& drive, int& error, std::string& failed) {
  error = 0;
  failed.clear();
  auto it = copies_.find(disk);
  // An empty version never matches, so such a disk is copied again on each request.
  if (it != copies_.end() && !version.empty() && it->second.version == version)
    return it->second.folder;
  host::Scratch& fs = host::scratch();
  if (root_.empty()) {
    if (fs.make_temp_folder("simpatch-disks", root_) != 0) {
      error = -kAccessDenied;
      return std::nullopt;
    }
  }
  if (it != copies_.end()) {
    // The folder returned earlier for this disk stops existing here.
    fs.remove_tree(it->second.folder);
    copies_.erase(it);
  }
  // Each copy has a folder of its own: a disk's path never names a host
  // folder, and one copy made again never meets what the last left.
  std::string folder = root_ + "/" + std::to_string(++made_);
  if (fs.make_folder(folder) != 0) {
    error = -kAccessDenied;
    return std::nullopt;
  }
  error = export_drive(drive, folder, failed);
  if (error != 0) {
    fs.remove_tree(folder);
    return std::nullopt;
  }
  // Recorded only after a complete copy, so a failed one is tried anew next time.
  copies_[disk] = Copy{folder, version};
  return folder;
}

}  // namespace dos
