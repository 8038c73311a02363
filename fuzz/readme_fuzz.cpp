// The readme viewer's reader: any readme text, paged through by any keys,
// ends by returning or by the program's end, never by a fault.
#include <string>

#include "fuzz/fuzz_support.h"
#include "simpatch/readme/readme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::TempDir drive;
  if (size < 2) return 0;
  // First byte: how many of the following bytes are keys (bit 7: no mouse).
  const size_t keys = std::min<size_t>(data[0] & 0x3F, size - 1);
  const bool mouse = (data[0] & 0x80) == 0;
  fuzz::write_file(
      drive / "README.TXT",
      std::string_view(reinterpret_cast<const char*>(data + 1 + keys), size - 1 - keys));

  mach::Settings settings;
  settings.drives.push_back(fuzz::hard_drive('C', drive.path()));
  settings.mouse = mouse;
  fuzz::Session session(settings, fuzz::keys_from_bytes(data + 1, keys));
  fuzz::end_when_used_up(session);
  fuzz::open_graphics();
  try {
    view_readme("C:\\");
  } catch (const mach::ProgramExit& end) {
    FUZZ_CHECK(end.code == 0, "ended with code %d", end.code);
  } catch (const fuzz::OutOfInput&) {
  }
  return 0;
}
