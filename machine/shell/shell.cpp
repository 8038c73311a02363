/*
 * Forwards a command line to the current machine's interpreter, with null taken as empty.
 */
#include "machine/shell/shell.h"

#include "machine/machine.h"
#include "machine/shell/shell_machine.h"

namespace shell {

int run(const char* command_line) {
  return mach::Machine::current().shell().run(command_line ? command_line : "");
}

}  // namespace shell
