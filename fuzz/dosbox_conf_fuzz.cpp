// A DOSBox configuration's drives, from fuzzed text: every drive a letter
// once and never Z, one path that is there, lying in the working folder
// when it was given relative; every warning one line naming its line, and
// short however long the line's paths.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "machine/host/dosbox_conf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  host::ConfDrives got =
      host::parse_dosbox_conf(text, "/nonexistent-conf", "/nonexistent-home", "f");
  std::string seen;
  for (const host::ConfDrive& d : got.drives) {
    FUZZ_CHECK(d.letter >= 'A' && d.letter < 'Z', "letter %d", d.letter);
    FUZZ_CHECK(seen.find(d.letter) == std::string::npos, "drive %c twice", d.letter);
    seen += d.letter;
    FUZZ_CHECK(d.floppy == (d.letter <= 'B'), "kind of %c", d.letter);
    FUZZ_CHECK(d.paths.size() == 1 || (d.floppy && d.image), "paths of %c: %zu", d.letter,
               d.paths.size());
    struct stat st {};
    for (const std::string& p : d.paths)
      FUZZ_CHECK(!p.empty() && p[0] == '/' && ::stat(p.c_str(), &st) == 0, "drive %c path %s",
                 d.letter, p.c_str());
    FUZZ_CHECK(d.image ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode), "drive %c: image %d", d.letter,
               d.image);
  }
  for (const std::string& w : got.warnings) {
    FUZZ_CHECK(w.rfind("f:", 0) == 0, "warning names no line: %s", w.c_str());
    FUZZ_CHECK(w.find('\n') == std::string::npos, "warning of two lines: %s", w.c_str());
    FUZZ_CHECK(w.size() < 600, "warning of %zu bytes", w.size());
  }
  return 0;
}
