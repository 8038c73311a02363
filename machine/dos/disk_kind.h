// What a mounted disk is on the host: a folder, a disk image (a FAT file
// system in one file) or an archive read as a write-protected disk. Told by
// what the path is and, for files, by its extension, as users name them.
#pragma once

#include <string_view>

namespace dos {

enum class DiskKind { Folder, Image, Archive, Unknown };

constexpr bool ends_with_nocase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  s.remove_prefix(s.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char a = s[i], b = tail[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// A file's kind by its name (tail: lower case). Folders are told apart by
// the caller, which has looked at the path. Archives: the formats the
// archive library reads (it reads no ARJ).
constexpr DiskKind file_disk_kind(std::string_view name) {
  for (std::string_view t : {".img", ".ima", ".vfd", ".flp", ".dsk"})
    if (ends_with_nocase(name, t)) return DiskKind::Image;
  for (std::string_view t :
       {".zip", ".lzh", ".lha", ".7z", ".tar", ".tgz", ".tar.gz", ".tar.bz2", ".tar.xz"})
    if (ends_with_nocase(name, t)) return DiskKind::Archive;
  return DiskKind::Unknown;
}

}  // namespace dos
