// The drive map host children read from their environment, from fuzzed
// entries: a map read is one drive a letter, each folder exactly as its
// variable holds it, and reading the variables made from it gives it again.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "machine/shell/shell_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Entries separated by NUL bytes, as an environment block holds them.
  std::string block(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> entries;
  for (size_t at = 0; at <= block.size();) {
    size_t end = block.find('\0', at);
    if (end == std::string::npos) end = block.size();
    entries.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const char*> env;
  for (const std::string& e : entries) env.push_back(e.c_str());
  env.push_back(nullptr);
  std::vector<mach::DriveSetting> drives;
  if (!shell::drives_from_environment(env.data(), drives)) return 0;
  std::string seen;
  std::vector<std::string> again_entries;
  std::string read_only;
  for (const mach::DriveSetting& d : drives) {
    FUZZ_CHECK(d.letter >= 'A' && d.letter <= 'Z', "letter %d", d.letter);
    FUZZ_CHECK(seen.find(d.letter) == std::string::npos, "drive %c twice", d.letter);
    seen += d.letter;
    FUZZ_CHECK(d.folders.size() == 1 && !d.folders[0].empty() && d.folders[0][0] == '/',
               "drive %c folder", d.letter);
    std::string variable = std::string(shell::kDriveVariablePrefix) + d.letter + "=";
    bool found = false;
    for (const std::string& e : entries) found |= e == variable + d.folders[0];
    FUZZ_CHECK(found, "drive %c folder is not its variable's value", d.letter);
    again_entries.push_back(variable + d.folders[0]);
    if (d.read_only) read_only += d.letter;
    FUZZ_CHECK((d.kind == mach::DriveKind::Floppy) == (d.letter <= 'B'), "kind of %c", d.letter);
  }
  again_entries.push_back(std::string(shell::kReadOnlyVariable) + "=" + read_only);
  std::vector<const char*> again_env;
  for (const std::string& e : again_entries) again_env.push_back(e.c_str());
  again_env.push_back(nullptr);
  std::vector<mach::DriveSetting> again;
  FUZZ_CHECK(shell::drives_from_environment(again_env.data(), again), "made map not read");
  FUZZ_CHECK(again.size() == drives.size(), "round trip size");
  for (size_t i = 0; i < again.size(); ++i)
    FUZZ_CHECK(again[i].letter == drives[i].letter && again[i].folders == drives[i].folders &&
                   again[i].read_only == drives[i].read_only,
               "round trip of %c", drives[i].letter);
  return 0;
}
