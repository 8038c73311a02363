// A disk image drive over fuzzed images: the input is the image's start (the
// boot sector, tables, root and first clusters), the rest of a 160 K image
// zeros. Walking every folder and reading every file ends, whatever the
// image holds; a drive that cannot read the disk says so for every call;
// no name is listed twice; writes never grow the image file, and what a
// write puts in a file reads back when the disk took it.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "machine/dos/dos.h"
#include "machine/dos/drive.h"
#include "machine/dos/fat_drive.h"

namespace {

constexpr size_t kImageBytes = 160 * 1024;

uint64_t file_size(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Every folder and file below one, a bounded number of them.
void walk(dos::Drive& d, std::vector<std::string>& path, int& budget) {
  if (--budget < 0 || path.size() > 8) return;
  std::vector<dos::DirEntry> entries;
  if (!d.list(path, dos::Drive::Listing{}, entries)) return;
  std::set<std::string> names;
  for (const dos::DirEntry& e : entries)
    FUZZ_CHECK(names.insert(e.name).second, "'%s' listed twice", e.name.c_str());
  for (const dos::DirEntry& e : entries) {
    if (budget < 0) return;
    FUZZ_CHECK(!e.name.empty() && e.name.size() <= 12, "entry name '%s'", e.name.c_str());
    path.push_back(e.name);
    if (e.attrib & dos::kDirectory) {
      walk(d, path, budget);
    } else {
      int error = 0;
      if (auto f = d.open(path, false, error)) {
        char buf[4096];
        int64_t n = 0, total = 0;
        while ((n = f->read(buf, sizeof buf)) > 0 && total < (1 << 20)) total += n;
        FUZZ_CHECK(total <= static_cast<int64_t>(e.size), "read %lld of %u",
                   static_cast<long long>(total), e.size);
      }
    }
    path.pop_back();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kImageBytes) return 0;
  static fuzz::TempDir dir;
  const std::string img = dir / "disk.img";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  bytes.resize(kImageBytes, '\0');
  fuzz::write_file(img, bytes);

  std::unique_ptr<dos::Drive> d = dos::make_fat_drive(img, false);
  const int not_ready = d->device_error();
  FUZZ_CHECK(not_ready == 0 || not_ready == -dos::kDriveNotReady, "device error %d", not_ready);
  std::vector<std::string> path;
  if (not_ready) {
    dos::Found found;
    std::vector<dos::DirEntry> entries;
    int error = 0;
    uint64_t old = 0;
    FUZZ_CHECK(!d->find(path, found), "an unreadable disk has a root");
    FUZZ_CHECK(!d->list(path, dos::Drive::Listing{}, entries), "an unreadable disk lists");
    FUZZ_CHECK(!d->create(std::vector<std::string>{"NEW.TXT"}, old, error) &&
                   error == -dos::kDriveNotReady,
               "create on an unreadable disk: %d", error);
    return 0;
  }
  int budget = 64;
  walk(*d, path, budget);

  // Writes: a new file, one over the first entry of the root, a removal.
  const std::string text(5000, 'w');
  std::vector<std::string> made{"FUZZNEW.TXT"};
  int error = 0;
  uint64_t old = 0;
  if (auto f = d->create(made, old, error)) {
    int64_t n = f->write(text.data(), text.size());
    FUZZ_CHECK(n <= static_cast<int64_t>(text.size()), "wrote %lld", static_cast<long long>(n));
    f->close();
    if (n > 0) {
      auto r = d->open(made, false, error);
      FUZZ_CHECK(r != nullptr, "a file just written does not open: %d", error);
      std::string back(static_cast<size_t>(n), '\0');
      int64_t got = r->read(back.data(), back.size());
      FUZZ_CHECK(got == n && back == text.substr(0, static_cast<size_t>(n)),
                 "read back %lld of %lld", static_cast<long long>(got), static_cast<long long>(n));
    }
    uint64_t freed = 0;
    d->rename(made, std::vector<std::string>{"FUZZREN.TXT"});
    d->remove(std::vector<std::string>{"FUZZREN.TXT"}, freed);
  }
  std::vector<dos::DirEntry> entries;
  if (d->list(path, dos::Drive::Listing{}, entries) && !entries.empty() &&
      !(entries[0].attrib & dos::kDirectory)) {
    std::vector<std::string> first{entries[0].name};
    if (auto f = d->create(first, old, error)) {
      int64_t n = f->write(text.data(), text.size());
      f->seek(100);
      f->truncate_here();
      // Put in place at the close: the name reads as the new file.
      if (f->close() == 0 && n >= 100) {
        auto r = d->open(first, false, error);
        FUZZ_CHECK(r != nullptr, "a file just replaced does not open: %d", error);
        std::string back(200, '\0');
        int64_t got = r->read(back.data(), back.size());
        FUZZ_CHECK(got == 100 && back.compare(0, 100, text, 0, 100) == 0,
                   "read back %lld of the 100 bytes written", static_cast<long long>(got));
      }
    }
  }
  FUZZ_CHECK(file_size(img) == kImageBytes, "the image grew to %llu",
             static_cast<unsigned long long>(file_size(img)));
  return 0;
}
