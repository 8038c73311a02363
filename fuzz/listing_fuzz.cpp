// The listing reader: the input is the dir listing the command interpreter
// wrote. Every folder it appends must be the listed folder followed by one
// name and a backslash, within the 80-byte entry.
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "machine/dos/dos.h"
#include "simpatch/location/location.h"

namespace {

bool is_name_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         std::strchr("_-$~!#%&'()@^{}.", c) != nullptr;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::TempDir drive;
  if (size < 1) return 0;
  // First byte: the folder's length and the ring's starting size.
  const size_t folder_length = 3 + (data[0] & 0x7F) % 77;
  const int16_t capacity = (data[0] & 0x80) ? 2 : 160;
  const std::string folder = folder_of_length(folder_length);
  fuzz::write_file(drive / "DIR.LST",
                   std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  // One machine for every input: only the run state starts afresh.
  static fuzz::Session session(
      [] {
        mach::Settings settings;
        settings.drives.push_back(fuzz::hard_drive('C', drive.path()));
        settings.mouse = false;
        return settings;
      }(),
      {});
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
