/*
 * Holds the one run_state and resets it by assignment in place, so the references bound to its
 * members stay valid.
 */
#include "simpatch/shared/run_state.h"

#include "simpatch/shared/shared.h"

RunState run_state;

void reset_run_state() {
  run_state = RunState{};
}

const char* product_name() {
  switch (installed_products) {
    case 1:
      return "Veltra3.0";
    case 2:
      return "Korvix";
    case 3:
      return "Veltra3.0 and Korvix";
    default:
      return "Veltra3.0 or Korvix";
  }
}
