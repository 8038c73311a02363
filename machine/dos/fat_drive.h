// A disk image as a drive: the FAT12 or FAT16 file system inside one host
// file (a floppy image, a partition image, or a hard-disk image whose
// partition table holds one FAT partition).
//
// The allocation table and the root folder are read when the drive is first
// used and again after host_may_have_changed(); other folders and file data
// are read from the image as asked. A file made by a create (a new one, or
// one written over an old file) is written into free clusters that no entry
// holds, and its entry takes them in one write at the close, the old file
// whole until then; other writes go to the image at once, every copy of the
// table kept in step. An image that is no such file system is a disk the
// drive cannot read: every access gives drive-not-ready; a damaged chain
// met later gives a data error after the bytes before it, and a damaged
// folder entry (one that leads back up the path, off the disk, or into a
// folder another entry holds) is not shown, so every walk of the disk ends.
#pragma once

#include <memory>
#include <string>

#include "machine/dos/drive.h"

namespace dos {

// read_only: every write is refused as on a write-protected disk (as it is
// when the host does not let the image be written).
std::unique_ptr<Drive> make_fat_drive(const std::string& image_path, bool read_only);

}  // namespace dos
