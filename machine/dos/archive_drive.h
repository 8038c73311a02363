// An archive file (zip, lzh, 7z, tar and its compressed forms, ...) as a
// write-protected disk, read through libarchive.
//
// The archive's table is read when the drive is made: its files and
// folders (those its members' paths imply too), sizes and dates. It is read
// again only when, after the host may have changed, the file at the path is
// another (or was changed). A file that cannot be opened is a disk not in
// the drive; one that reads as no archive, or is encrypted or damaged, a
// disk that cannot be read: every access meets the device error (drive not
// ready, data error), never an empty disk. A member's
// path never leads out of the disk: a path that climbs ("..") is not shown,
// one from the root ("/etc/x") lies below the disk's root, and links,
// devices and the like are not shown at all. Names are given as a host
// folder's are, in the archive's order. A file's bytes are read from the
// archive when it is opened, into memory; a file larger than a DOS program
// could want is refused (insufficient memory). Nothing on the host is
// touched but the archive file, which is only read.
//
// The disk holds no more than a disk of its kind could (`capacity`): a
// member larger than that is a data error when opened, without being read,
// and the table ends with the member whose size takes the sum past it, as
// reading past it in a compressed stream would cost decompressing it all.
//
// Every write is refused as on a write-protected disk (-kWriteProtect),
// and a member that does not read back whole is a data error (-23).
#pragma once

#include <memory>
#include <string>

#include "machine/dos/drive.h"

namespace dos {

// What a disk of each kind could hold.
inline constexpr uint64_t kFloppyBytes = 1474560;       // 1.44 M
inline constexpr uint64_t kHardDiskBytes = 2ull << 30;  // FAT16's 2 GB

// The drive of the archive at a host path; every access meets the device
// error while the file there is no archive it reads.
std::unique_ptr<Drive> open_archive_drive(const std::string& path, uint64_t capacity);

// Why the file at a path is no disk, as a mount names it at start.
enum class ArchiveFault { None, Unreadable, NoArchive, Encrypted, Damaged };

// Reads the archive through once, each member's bytes too (those a disk of
// this capacity could hold and a DOS program could want), so that damage
// shows before anything starts.
ArchiveFault check_archive(const std::string& path, uint64_t capacity);

// The fault in a few words ("the archive is encrypted"); "" for None.
const char* archive_fault_text(ArchiveFault fault);

// Tests: the largest member read.
inline constexpr uint64_t kLargestArchiveMember = 32u << 20;

}  // namespace dos
