// An archive drive over fuzzed archive bytes: every folder lists names DOS
// can open, each once, that the drive finds again as what they were
// listed as; every file opens or fails with its DOS error; every write is
// the write-protect error; the same names after the host may have changed
// (the file has not); a file that is no disk only the data error; and
// nothing is written beside the archive.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "machine/dos/archive_drive.h"
#include "machine/dos/dos.h"
#include "machine/dos/names.h"

namespace {

// Walks the drive's tree; `seen_all` gets every path walked.
void walk(dos::Drive& d, std::vector<std::string>& path, int depth, std::string& seen_all) {
  std::vector<dos::DirEntry> entries;
  FUZZ_CHECK(d.list(path, dos::Drive::Listing{}, entries), "a listed folder does not list");
  std::set<std::string> seen;
  for (const dos::DirEntry& e : entries) {
    FUZZ_CHECK(dos::names::valid_name(e.name), "name %s", e.name.c_str());
    FUZZ_CHECK(seen.insert(e.name).second, "name %s twice", e.name.c_str());
    path.push_back(e.name);
    for (const std::string& p : path) seen_all += p + "\\";
    seen_all += '\n';
    dos::Found found;
    FUZZ_CHECK(d.find(path, found) && found.exists, "listed %s not found", e.name.c_str());
    const bool folder = (e.attrib & dos::kDirectory) != 0;
    FUZZ_CHECK(found.is_directory == folder, "%s found as another kind", e.name.c_str());
    uint64_t n = 0;
    int error = 0;
    FUZZ_CHECK(d.create(path, n, error) == nullptr && error == -dos::kWriteProtect, "create");
    FUZZ_CHECK(d.remove(path, n) == -dos::kWriteProtect, "remove");
    if (folder) {
      if (depth < 16) walk(d, path, depth + 1, seen_all);
    } else {
      auto file = d.open(path, false, error);
      if (file) {
        char buf[4096];
        int64_t got = 0, total = 0;
        while ((got = file->read(buf, sizeof buf)) > 0) total += got;
        FUZZ_CHECK(got == 0 && total == file->size(), "%s reads otherwise", e.name.c_str());
        FUZZ_CHECK(file->write("x", 1) == -dos::kWriteProtect, "write");
      } else {
        FUZZ_CHECK(
            error == -dos::kAccessDenied || error == -dos::kInsufficientMemory || error == -23,
            "%s fails with %d", e.name.c_str(), error);
      }
    }
    path.pop_back();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::TempDir dir;
  const std::string file = dir / "disk.zip";
  fuzz::write_file(file, std::string_view(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<dos::Drive> d = dos::open_archive_drive(file, dos::kFloppyBytes);
  if (d->device_error() == 0) {
    std::vector<std::string> path;
    std::string first, again;
    walk(*d, path, 0, first);
    d->host_may_have_changed();
    walk(*d, path, 0, again);
    FUZZ_CHECK(first == again, "names changed with the file unchanged");
  } else {
    // No disk: the data error at every access, and nothing listed.
    std::vector<dos::DirEntry> entries;
    FUZZ_CHECK(d->device_error() == -23, "a file there reads as %d", d->device_error());
    FUZZ_CHECK(!d->list({}, dos::Drive::Listing{}, entries) && entries.empty(), "no disk lists");
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  FUZZ_CHECK(files == 1, "%zu files beside the archive", files);
  return 0;
}
