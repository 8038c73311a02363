#include "machine/shell/shell.h"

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

}  // namespace shell
