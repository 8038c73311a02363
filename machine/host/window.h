// The SDL2 window front end.
#pragma once

#include "machine/host/host.h"

namespace host {

int run_window(const Options& options, Entry entry);

}  // namespace host
