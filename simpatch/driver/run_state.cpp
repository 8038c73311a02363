/*
 * Holds the one run state; resetting assigns in place, so the header's references stay bound.
 */
#include "simpatch/driver/run_state.h"

RunState run_state;

void reset_run_state() {
  run_state = RunState{};
}
