/*
 * Turns C-string calls into work on the current machine's shell or on the detail functions, with a
 * null string taken as empty or, in prepare, as nothing to do.
 */
#include "machine/shell/shell.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "machine/machine.h"
#include "machine/shell/shell_internal.h"
#include "machine/shell/shell_machine.h"

namespace shell {

int run(const char* command_line) {
  return mach::Machine::current().shell().run(command_line ? command_line : "");
}

void prepare(const char* program_path) {
  if (program_path) detail::prepare_program(program_path);
}

int can_start(const char* program_file, const char* folder, const char* tail, char* why,
              int why_size) {
  std::string reason;
  int verdict = detail::check_program(program_file ? program_file : "", folder ? folder : "",
                                      tail ? tail : "", reason);
  if (why && why_size > 0) {
    // One byte is kept for the terminator: with why_size 4, at most three characters are copied
    // and the zero lands at why[3] or earlier.
    size_t n = std::min(reason.size(), static_cast<size_t>(why_size - 1));
    std::memcpy(why, reason.data(), n);
    why[n] = 0;
  }
  mach::Machine& m = mach::Machine::current();
  if (verdict < 0 && m.frontend()) m.frontend()->problem(reason);
  return verdict;
}

}  // namespace shell
