// A DOSBox configuration's drives, from fuzzed text: every drive a letter
// once, its paths absolute, a hard drive one path; every warning one line
// naming its line; and the drives written out as mount lines read back the
// same.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "machine/host/dosbox_conf.h"

// Parses the input, checks each drive while writing it as an imgmount line into a second
// configuration, then parses that one and compares. The second parse gets another folder, home and
// name, so a result that still leaned on any of them would show up as a difference.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  host::ConfDrives got = host::parse_dosbox_conf(text, "/conf", "/home/u", "f");
  std::string seen;
  std::string again = "[autoexec]\n";
  bool writable = true;
  for (const host::ConfDrive& d : got.drives) {
    FUZZ_CHECK(d.letter >= 'A' && d.letter <= 'Z', "letter %d", d.letter);
    FUZZ_CHECK(seen.find(d.letter) == std::string::npos, "drive %c twice", d.letter);
    seen += d.letter;
    FUZZ_CHECK(d.floppy == (d.letter <= 'B'), "kind of %c", d.letter);
    // A floppy drive may hold several paths, a hard drive exactly one.
    FUZZ_CHECK(!d.paths.empty() && (d.floppy || d.paths.size() == 1), "paths of %c", d.letter);
    again += std::string("imgmount ") + d.letter;
    for (const std::string& p : d.paths) {
      FUZZ_CHECK(!p.empty() && p[0] == '/', "drive %c path %s", d.letter, p.c_str());
      FUZZ_CHECK(p.find('\n') == std::string::npos, "drive %c path holds a line end", d.letter);
      // A path with a double quote would end its quoted argument early, so one such path skips the
      // whole round trip, though the checks on warnings still run.
      writable &= p.find('"') == std::string::npos;
      again += " \"" + p + "\"";
    }
    again += d.read_only ? " -ro\n" : "\n";
  }
  for (const std::string& w : got.warnings) {
    FUZZ_CHECK(w.rfind("f:", 0) == 0, "warning names no line: %s", w.c_str());
    FUZZ_CHECK(w.find('\n') == std::string::npos, "warning of two lines: %s", w.c_str());
  }
  if (!writable) return 0;
  host::ConfDrives back = host::parse_dosbox_conf(again, "/elsewhere", "/nobody", "g");
  // The macro evaluates its message arguments only when the condition fails, so warnings[0] is
  // read only if there is one.
  FUZZ_CHECK(back.warnings.empty(), "written drives warn: %s", back.warnings[0].c_str());
  FUZZ_CHECK(back.drives.size() == got.drives.size(), "written drives: %zu of %zu",
             back.drives.size(), got.drives.size());
  // The sizes were found equal above, so one index fits both lists; the order of the drives must
  // survive too.
  for (size_t i = 0; i < back.drives.size(); ++i)
    FUZZ_CHECK(back.drives[i].letter == got.drives[i].letter &&
                   back.drives[i].paths == got.drives[i].paths &&
                   back.drives[i].read_only == got.drives[i].read_only,
               "drive %c read back otherwise", got.drives[i].letter);
  return 0;
}
