// The purge tool as a host program. Started by the machine's command
// interpreter it finds the DOS drives and the current folder in its
// environment and, as on DOS, ignores its arguments; started by hand it
// works in the host working folder, mounted as drive C, and takes no
// arguments but --help and --version.
#include <cctype>
#include <string>
#include <vector>

#include "machine/host/console_program.h"
#include "sqclear/sqclear.h"

namespace {

// The help text, with the patterns it deletes, each once.
std::string help() {
  std::string text =
      "Usage: sqclear\n"
      "Deletes the squadron and scratch data of Veltra 3.0 and Korvix from the working\n"
      "folder: every ordinary file in it (not below it) whose name matches one of\n"
      "these patterns, in any letter case. Read-only files and folders are left.\n"
      "It asks nothing; there is no undo.\n\n";
  std::vector<std::string> seen;
  std::string line;
  for (const char* pattern : purge_patterns) {
    std::string p = pattern;
    for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    bool again = false;
    for (const std::string& s : seen) again = again || s == p;
    if (again) continue;
    seen.push_back(p);
    if (line.size() + 1 + p.size() > 77) {
      text.append("  ").append(line).append("\n");
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += p;
  }
  text.append("  ").append(line).append("\n\n");
  text +=
      "  -h, --help     show this help and end (nothing is deleted)\n"
      "  -V, --version  show the version and end\n"
      "Any other argument is refused and nothing is deleted. The updater runs it in\n"
      "the installation folder itself.\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  return host::console_main(argc, argv, sqclear_main, "sqclear", "SQCLEAR.EXE", help());
}
