// The listing reader, two ways. Most inputs are the dir listing the command
// interpreter wrote: every folder read from it must be the listed folder
// followed by one name and a backslash, within the 80-byte entry. Inputs
// whose first byte is 0xFF instead name host folders made on a drive, listed
// by the command interpreter's own dir: then the folders read back must be
// exactly the drive's folders as DOS sees them.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "fuzz/fuzz_support.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "simpatch/location/location.h"

namespace {

bool is_name_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::strchr("_-$~!#%&'()@^`{}.", c) != nullptr;
}

// The listed folder: the root, or a folder path of `length` characters
// ending in a backslash.
std::string folder_of_length(size_t length) {
  std::string folder = "C:\\";
  while (folder.size() < length) {
    size_t part = std::min<size_t>(8, length - folder.size());
    if (part < 2) {
      folder.back() = 'D';
      folder += '\\';
      continue;
    }
    folder += std::string(part - 1, 'D');
    folder += '\\';
  }
  return folder;
}

fuzz::Session& machine_with(const std::string& c_folder, const std::string& d_folder) {
  static fuzz::Session session(
      [&] {
        mach::Settings settings;
        settings.drives.push_back(fuzz::hard_drive('C', c_folder));
        settings.drives.push_back(fuzz::hard_drive('D', d_folder));
        settings.mouse = false;
        return settings;
      }(),
      {});
  return session;
}

// The folders dir lists in `folder` ("D:\\" or "D:\\NAME\\") must be read back
// exactly as DOS names them.
void check_listing_of(fuzz::Session& session, const std::string& folder) {
  clear_dir_list();
  int16_t failed = 0;
  FUZZ_CHECK(list_directories(folder.c_str(), TextRect{0, 0, 0, 0}, &failed) == 0, "aborted");
  FUZZ_CHECK(failed == 0, "the listing of %s failed", folder.c_str());
  std::set<std::string> read_back;
  for (int i = 0; i < list_end; ++i) read_back.insert(dir_list[i]);
  std::set<std::string> expected;
  const auto listed = session.machine().dos().list(folder);
  FUZZ_CHECK(listed.has_value(), "%s cannot be listed", folder.c_str());
  for (const auto& e : *listed)
    if ((e.attrib & dos::kDirectory) && folder.size() + e.name.size() + 1 < 80)
      expected.insert(folder + e.name + "\\");
  for (const auto& e : expected)
    FUZZ_CHECK(read_back.count(e) == 1, "folder %s was not read back", e.c_str());
  for (const auto& e : read_back)
    FUZZ_CHECK(expected.count(e) == 1, "%s was read, but is no folder", e.c_str());
}

// Host folders named by the input (NUL-separated, '/' for a folder inside
// one), listed through dir: the drive's root and its first folder.
void list_made_folders(fuzz::Session& session, const std::string& tree, const uint8_t* data,
                       size_t size) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(tree)) fs::remove_all(entry.path());
  std::string name;
  int made = 0;
  for (size_t i = 0; i <= size && made < 40; ++i) {
    if (i < size && data[i] != 0) {
      name += static_cast<char>(data[i]);
      continue;
    }
    std::error_code ec;
    // Only inside the drive's folder.
    fs::path p = (fs::path(tree) / fs::path(name).relative_path()).lexically_normal();
    if (!name.empty() && name.size() < 200 && p.string().rfind(tree + "/", 0) == 0)
      made += fs::create_directories(p, ec) ? 1 : 0;
    name.clear();
  }
  reset_run_state();
  session.allocate_dir_list(160);
  check_listing_of(session, "D:\\");
  std::string first;
  for (int i = 0; i < list_end && first.empty(); ++i) first = dir_list[i];
  if (!first.empty()) check_listing_of(session, first);
  dos::mem_free(dir_list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::TempDir drive, tree;
  if (size < 1) return 0;
  fuzz::Session& session = machine_with(drive.path(), tree.path());
  if (data[0] == 0xFF) {
    list_made_folders(session, tree.path(), data + 1, size - 1);
    return 0;
  }
  // First byte: the folder's length and the ring's starting size.
  const size_t folder_length = 3 + (data[0] & 0x7F) % 77;
  const int16_t capacity = (data[0] & 0x80) ? 2 : 160;
  const std::string folder = folder_of_length(folder_length);
  fuzz::write_file(drive / "DIR.LST",
                   std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  // One machine for every input: only the run state starts afresh.
  reset_run_state();
  session.allocate_dir_list(capacity);

  int handle = dos::open_read("C:\\DIR.LST", dos::Mode::Text);
  FUZZ_CHECK(handle >= 0, "the listing does not open");
  int16_t aborted = read_listing(handle, folder.c_str(), TextRect{0, 0, 0, 0});
  dos::close(handle);
  FUZZ_CHECK(aborted == 0, "no key was pressed, yet the reading was aborted");

  FUZZ_CHECK(list_end >= 0 && list_end < dir_list_capacity, "list_end %d", list_end);
  for (int i = 0; i < list_end; ++i) {
    const char* entry = dir_list[i];
    size_t n = strnlen(entry, 80);
    FUZZ_CHECK(n < 80, "entry %d is not terminated", i);
    FUZZ_CHECK(n >= folder.size() + 2, "entry %d \"%s\" holds no name", i, entry);
    FUZZ_CHECK(std::strncmp(entry, folder.c_str(), folder.size()) == 0,
               "entry %d \"%s\" is not below %s", i, entry, folder.c_str());
    FUZZ_CHECK(entry[n - 1] == '\\', "entry %d \"%s\" does not end in a backslash", i, entry);
    for (size_t j = folder.size(); j + 1 < n; ++j)
      FUZZ_CHECK(is_name_byte(entry[j]), "entry %d \"%s\" holds byte 0x%02X", i, entry,
                 static_cast<unsigned char>(entry[j]));
  }
  dos::mem_free(dir_list);
  return 0;
}
