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
#include <string>
#include <vector>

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

// Every entry written so far, read through a copy of the expand cursor
// (standing at the start) and of its buffer.
std::vector<std::string> written_entries() {
  std::vector<std::string> out;
  ListCursor reader = expand_cursor;
  std::vector<char> chunk(dir_list + 2 * kListChunkBytes, dir_list + 3 * kListChunkBytes);
  for (int32_t n = list_end; n > 0; --n) {
    FUZZ_CHECK(read_dir_entry(&reader, chunk.data(), 0) == 1, "entry %zu is not read back",
               out.size());
    out.push_back(reader.path);
  }
  return out;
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
      std::vector<host::ScriptCommand>{});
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
  for (const std::string& e : written_entries()) read_back.insert(e);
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
  // The tree was made anew behind the machine's back: as after a wait for
  // input, what the machine kept of the host goes.
  session.machine().dos().host_may_have_changed();
  reset_run_state();
  fuzz::allocate_dir_list();
  check_listing_of(session, "D:\\");
  std::vector<std::string> written = written_entries();
  if (!written.empty()) check_listing_of(session, written.front());
  release_dir_list();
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
  // First byte: the folder's length.
  const size_t folder_length = 3 + (data[0] & 0x7F) % 77;
  const std::string folder = folder_of_length(folder_length);
  fuzz::write_file(drive / "DIR.LST",
                   std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  // One machine for every input: only the run state starts afresh.
  reset_run_state();
  fuzz::allocate_dir_list();

  int handle = dos::open_read("C:\\DIR.LST", dos::Mode::Text);
  FUZZ_CHECK(handle >= 0, "the listing does not open");
  int16_t aborted = read_listing(handle, folder.c_str(), TextRect{0, 0, 0, 0});
  dos::close(handle);
  FUZZ_CHECK(aborted == 0, "no key was pressed, yet the reading was aborted");

  std::vector<std::string> written = written_entries();
  for (size_t i = 0; i < written.size(); ++i) {
    const char* entry = written[i].c_str();
    size_t n = strnlen(entry, 80);
    FUZZ_CHECK(n < 80, "entry %zu is not terminated", i);
    FUZZ_CHECK(n >= folder.size() + 2, "entry %zu \"%s\" holds no name", i, entry);
    FUZZ_CHECK(std::strncmp(entry, folder.c_str(), folder.size()) == 0,
               "entry %zu \"%s\" is not below %s", i, entry, folder.c_str());
    FUZZ_CHECK(entry[n - 1] == '\\', "entry %zu \"%s\" does not end in a backslash", i, entry);
    for (size_t j = folder.size(); j + 1 < n; ++j)
      FUZZ_CHECK(is_name_byte(entry[j]), "entry %zu \"%s\" holds byte 0x%02X", i, entry,
                 static_cast<unsigned char>(entry[j]));
  }
  release_dir_list();
  return 0;
}
