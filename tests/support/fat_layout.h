// The parts of a FAT12/FAT16 image as its boot sector places them, for tests
// that damage a few bytes of an image mkfs.fat and mtools made, and what
// fsck.fat says of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport {

inline void put16le(std::string& img, size_t at, uint16_t v) {
  img[at] = static_cast<char>(v);
  img[at + 1] = static_cast<char>(v >> 8);
}
inline uint16_t get16le(const std::string& img, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(img[at]) |
                               (static_cast<unsigned char>(img[at + 1]) << 8));
}

struct FatLayout {
  size_t fat = 0, fat_bytes = 0, fats = 0, root = 0, data = 0, cluster = 0;
  bool fat12 = true;
  // The image's start: a file system, or a partition at `base`.
  explicit FatLayout(const std::string& img, size_t base = 0) {
    auto u16 = [&](size_t at) { return get16le(img, base + at); };
    const size_t bps = u16(11), spc = static_cast<unsigned char>(img[base + 13]);
    fat = base + u16(14) * bps;
    fat_bytes = u16(22) * bps;
    fats = static_cast<unsigned char>(img[base + 16]);
    root = fat + fats * fat_bytes;
    data = root + (u16(17) * 32 + bps - 1) / bps * bps;
    cluster = bps * spc;
    size_t total = u16(19) ? u16(19) : (u16(32) | (size_t{u16(34)} << 16));
    fat12 = (base + total * bps - data) / cluster < 4085;
  }
  size_t at(uint32_t c) const { return data + (c - 2) * cluster; }
  // A table entry in one copy, or in every copy (copy -1).
  void set(std::string& img, uint32_t c, uint32_t v, int copy = -1) const {
    for (size_t k = 0; k < fats; ++k) {
      if (copy >= 0 && k != static_cast<size_t>(copy)) continue;
      size_t base = fat + k * fat_bytes;
      if (!fat12) {
        put16le(img, base + c * 2, static_cast<uint16_t>(v));
        continue;
      }
      size_t o = base + c + c / 2;
      uint16_t old = get16le(img, o);
      put16le(img, o,
              c & 1 ? static_cast<uint16_t>((old & 0x000F) | (v << 4))
                    : static_cast<uint16_t>((old & 0xF000) | (v & 0xFFF)));
    }
  }
  // Where an entry of a folder lies (cluster 0: the root); 0 when absent.
  size_t entry(const std::string& img, uint32_t folder, const char* name11) const {
    size_t from = folder ? at(folder) : root, to = folder ? from + cluster : data;
    for (size_t e = from; e < to; e += 32)
      if (std::memcmp(img.data() + e, name11, 11) == 0) return e;
    return 0;
  }
  uint32_t cluster_of(const std::string& img, uint32_t folder, const char* name11) const {
    size_t e = entry(img, folder, name11);
    return e ? get16le(img, e + 26) : 0;
  }
  // A folder entry added to a folder's first cluster, after its last entry.
  void add_folder_entry(std::string& img, uint32_t folder, const char* name11,
                        uint16_t target) const {
    size_t e = folder ? at(folder) : root;
    while (img[e] != 0) e += 32;
    std::memset(img.data() + e, 0, 32);
    std::memcpy(img.data() + e, name11, 11);
    img[e + 11] = 0x10;  // a folder
    put16le(img, e + 26, target);
  }
};

// What fsck.fat -n says beyond clusters no entry holds (and the copies of
// the table differing while each is sound, which it mends by the first).
inline std::string beyond_lost_clusters(const std::string& out) {
  std::string rest;
  size_t from = 0;
  while (from < out.size()) {
    size_t nl = out.find('\n', from);
    std::string line = out.substr(from, nl == std::string::npos ? nl : nl - from);
    from = nl == std::string::npos ? out.size() : nl + 1;
    if (line.empty() || line.starts_with("fsck.fat ") || line.starts_with("Reclaimed ") ||
        line == "Leaving filesystem unchanged." || line.find(" files, ") != std::string::npos ||
        line == "FATs differ but appear to be intact." || line == "  Using first FAT.")
      continue;
    rest += line + "\n";
  }
  return rest;
}

}  // namespace testsupport
