/*
 * Hands the command line to gopatch_main and returns its exit status.
 */
#include "tools/gopatch.h"

int main(int argc, char** argv) {
  return gopatch_main(argc, argv);
}
