// The keeping of an installation before an update, timed: the folder given
// is kept in the state folder ($XDG_STATE_HOME) as an update keeps it, and
// the milliseconds it took are printed.
//   undo_bench FOLDER
#include <chrono>
#include <cstdio>

#include "machine/host/undo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: undo_bench FOLDER\n");
    return 2;
  }
  host::undo::Keeper keeper("undo_bench");
  mach::ChangeTarget target;
  target.dos_path = "C:\\";
  target.host_path = argv[1];
  auto start = std::chrono::steady_clock::now();
  keeper.about_to_change(target);
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (keeper.kept_folder().empty()) return 1;
  std::printf("%.1f\n", ms);
  return 0;
}
