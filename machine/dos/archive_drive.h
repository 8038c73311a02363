// An archive file (zip, lzh, 7z, tar and its compressed forms, ...) as a
// write-protected disk, read through libarchive.
//
// The archive's table is read when the drive is made: its files and
// folders (those its members' paths imply too), sizes and dates. It is read
// again only when, after the host may have changed, the file at the path is
// another (or was changed); one that then reads as no archive is an empty
// disk. A member's
// path never leads out of the disk: a path that climbs ("..") is not shown,
// one from the root ("/etc/x") lies below the disk's root, and links,
// devices and the like are not shown at all. Names are given as a host
// folder's are, in the archive's order. A file's bytes are read from the
// archive when it is opened, into memory; a file larger than a DOS program
// could want is refused (insufficient memory). Nothing on the host is
// touched but the archive file, which is only read.
//
// Every write is refused as on a write-protected disk (-kWriteProtect),
// and a member that does not read back whole is a data error (-23).
#pragma once

#include <memory>
#include <string>

#include "machine/dos/drive.h"

namespace dos {

// The drive of the archive at a host path; nullptr when the file cannot be
// opened or is no archive libarchive reads.
std::unique_ptr<Drive> open_archive_drive(const std::string& path);

// Tests: the largest member read.
inline constexpr uint64_t kLargestArchiveMember = 32u << 20;

}  // namespace dos
