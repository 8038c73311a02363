#include "sqclear/sqclear.h"

#include <cstdio>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/shell/shell.h"

// The letters j and q in extensions mark the product A and product B kinds of
// the same file; the case of each pattern is kept as shipped.
const char* const purge_patterns[kPurgePatternCount] = {
    // product A
    "*.sqj", "*.mtj", "*.caj", "*.waj", "*.fla", "*.tmp", "*.dmp", "squ*.mij", "dump?.tmp", "dmp*.",
    "cdump?.tmp", "buff.tmp", "madbuff.tmp", "theater.bin", "mission.mij", "greyhex.mij", "vcr.mij",
    "temp?.*", "vemm.dmp", "occupy.map", "*.TRG", "*.TSj", "squad?.SHj",
    // common
    "*.squ", "*.mtv", "*.cam", "*.war", "*.fla", "*.tmp", "*.dmp", "squ*.mis", "dump?.tmp", "dmp*.",
    "cdump?.tmp", "buff.tmp", "madbuff.tmp", "theater.bin", "mission.mis", "greyhex.mis", "vcr.mis",
    "temp?.*", "vemm.dmp", "occupy.map", "*.TRG", "*.TSK", "squad?.SHP", "global.amo",
    // product B
    "*.sqq", "*.mtq", "*.cqm", "*.waq", "*.flq", "*.tmp", "*.dmp", "squ*.miq", "dump?.tmp", "dmp*.",
    "cdump?.tmp", "buff.tmp", "madbuff.tmp", "theater.bin", "mission.miq", "greyhex.miq", "vcr.miq",
    "temp?.*", "vemm.dmp", "occupy.map", "*.TRq", "*.TSq", "squad?.SHq", "global.amo",
    // tail
    "simdump.*", "spikor.dat", "local.amo"};

int sqclear_main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  dos::FindRecord record;
  char command[32];

  console::print("Sqclear v1.3 by Quillon.\n");
  console::print("Clearing all squadron and garbage data.\n");
  for (int i = 0; i < kPurgePatternCount; i++) {
    // Only whether anything matches counts; the interpreter's del removes
    // every match, so a repeated pattern finds nothing the second time.
    if (dos::find_first(purge_patterns[i], 0, record) != 0) continue;
    std::snprintf(command, sizeof command, "del %s", purge_patterns[i]);
    shell::run(command);
  }
  console::print("All squadrons reset!");
  return 0;
}
