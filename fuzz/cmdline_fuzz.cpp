// The host command line: arguments separated by NUL bytes. It either fails
// with one error line or gives settings a machine can be built from.
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "machine/host/host.h"

// Cuts the input into arguments at each zero byte, parses them, and checks whichever of three
// outcomes comes back: a failure, an early exit with text, or settings. Drive checks run only for
// the last, and a set of letters gathered on the way catches duplicates.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args{"simpatch"};
  std::string current;
  // The limit of 64 counts the program name. Two zero bytes in a row give an empty argument, while
  // an empty tail after the last one is dropped.
  for (size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (!current.empty()) args.push_back(current);
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not grow or change from here until
  // parsing is done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  host::Options options;
  std::string error, message;
  bool exit_now = false;
  const bool ok = host::parse_command_line(static_cast<int>(args.size()), argv.data(), "simpatch",
                                           options, error, exit_now, message);
  if (!ok) {
    FUZZ_CHECK(!error.empty(), "failed without an error");
    return 0;
  }
  if (exit_now) {
    FUZZ_CHECK(!message.empty(), "--help or --version without text");
    return 0;
  }
  const mach::Settings& s = options.settings;
  std::set<char> letters;
  bool start_mounted = false;
  for (const auto& d : s.drives) {
    FUZZ_CHECK(d.letter >= 'A' && d.letter <= 'Z', "drive letter %d", d.letter);
    FUZZ_CHECK(letters.insert(d.letter).second, "drive %c twice", d.letter);
    FUZZ_CHECK(d.letter != s.own_drive, "the machine's own drive %c mounted", d.letter);
    FUZZ_CHECK(!d.folders.empty(), "drive %c without a folder", d.letter);
    if (d.kind == mach::DriveKind::Hard)
      FUZZ_CHECK(d.folders.size() == 1, "hard drive %c with %zu folders", d.letter,
                 d.folders.size());
    start_mounted = start_mounted || d.letter == s.start_path[0];
  }
  FUZZ_CHECK(s.start_path.size() >= 4 && s.start_path[1] == ':' && s.start_path[2] == '\\',
             "start path %s", s.start_path.c_str());
  FUZZ_CHECK(start_mounted, "start path %s on a drive not mounted", s.start_path.c_str());
  FUZZ_CHECK(s.conventional_bytes >= 1024 && s.conventional_bytes <= 640 * 1024, "memory %u",
             s.conventional_bytes);
  FUZZ_CHECK(options.scale >= 0 && options.scale <= 16, "scale %d", options.scale);
  return 0;
}
