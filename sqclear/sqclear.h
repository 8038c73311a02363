// The squadron purge tool: deletes the squadron and scratch data of both
// simulators from the current folder.
#pragma once

// The patterns, in the order they are tried: the product A run, the common
// run, the product B run, the tail.
constexpr int kPurgePatternCount = 74;
extern const char* const purge_patterns[kPurgePatternCount];

// The program's entry procedure; arguments are ignored.
int sqclear_main(int argc, char** argv);
