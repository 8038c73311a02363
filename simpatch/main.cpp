/*
 * Hands simpatch_main to host::main and returns its result as exit status.
 */
#include "machine/host/front_end_module.h"
#include "machine/host/host.h"
#include "simpatch/driver/driver.h"

int main(int argc, char** argv) {
  return host::main(argc, argv, simpatch_main, "simpatch", host::load_window_module);
}
