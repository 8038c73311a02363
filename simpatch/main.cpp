#include "machine/host/host.h"
#include "simpatch/driver/driver.h"
#ifdef SIMPATCH_HAVE_WINDOW
#include "machine/host/window.h"
#endif

int main(int argc, char** argv) {
#ifdef SIMPATCH_HAVE_WINDOW
  return host::main(argc, argv, simpatch_main, "simpatch", host::run_window);
#else
  return host::main(argc, argv, simpatch_main, "simpatch");
#endif
}
