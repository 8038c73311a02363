// The host stand-in patch tool as a procedure: its command line in, its
// exit status out, its one line on standard output.
#pragma once

int gopatch_main(int argc, char** argv);
