/*
 * Runs a program's entry function inside a machine of its own, as a plain console process. The
 * settings are completed first, with drives from the environment or else the working folder as C,
 * because the machine is built from them. Then the output is attached, the current drive and
 * folder are set, and the entry gets a rebuilt argument list. Its exit code comes back either as a
 * return value or through a thrown ProgramExit.
 */
#include "machine/host/console_program.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/machine.h"
#include "machine/shell/shell_machine.h"

extern char** environ;

namespace host {
namespace {

// Text goes to standard output; there is no screen and no input.
class StdoutFrontend : public mach::Frontend {
 public:
  bool open_screen(std::string& error) override {
    error = "no screen";
    return false;
  }
  void close_screen() override {}
  void idle() override {}
  void poll() override {}
  void sleep_ms(uint32_t) override {}
  void tone(uint32_t) override {}
  void text_out(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
};

}  // namespace

int console_main(int argc, char** argv, Entry entry, const char* program, const char* file,
                 const std::string& help) {
  mach::Settings settings;
  std::string cwd = "C:\\";
  const char* dos_cwd = std::getenv(shell::kCwdVariable);
  if (!shell::drives_from_environment(environ, settings.drives)) {
    std::fprintf(stderr, "%s: the drive map in the environment is not one\n", program);
    return 2;
  }
  if (!settings.drives.empty()) {
    if (dos_cwd && *dos_cwd) cwd = dos_cwd;
  } else {
    // A negative result means carry on; 0 or more is already the exit code.
    if (int code = plain_command_line(argc, argv, program, help); code >= 0) return code;
    char here[4096];
    if (!getcwd(here, sizeof here)) {
      std::fprintf(stderr, "%s: cannot read the working folder\n", program);
      return 2;
    }
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders.emplace_back(here);
    settings.drives = {c};
  }
  // `cwd` is never empty here, so back() is valid: "C:\" gains no second backslash, "C:\GAMES"
  // gains one.
  settings.start_path = cwd + (cwd.back() == '\\' ? "" : "\\") + file;
  settings.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);

  int code = 0;
  {
    mach::Machine machine(settings);
    StdoutFrontend frontend;
    machine.attach(&frontend);
    if (cwd.size() >= 2 && cwd[1] == ':') dos::set_drive(std::toupper(cwd[0]) - 'A');
    dos::chdir(cwd.c_str());
    std::vector<std::string> args{settings.start_path};
    args.insert(args.end(), settings.args.begin(), settings.args.end());
    std::vector<char*> dos_argv;
    // These pointers go into the strings of `args`, which must not change from here on.
    for (std::string& a : args) dos_argv.push_back(a.data());
    dos_argv.push_back(nullptr);
    try {
      code = entry(static_cast<int>(args.size()), dos_argv.data());
    } catch (const mach::ProgramExit& exit) {
      code = exit.code;
    }
    // The frontend is destroyed before the machine, being declared after it, so it is detached
    // first.
    machine.attach(nullptr);
  }
  std::fflush(stdout);
  return code;
}

}  // namespace host
