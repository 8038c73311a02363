// The command interpreter named by COMSPEC, as the programs start it
// (the C library's system()).
#pragma once

namespace shell {

// Run one command line and wait for it. Knows "dir PATH /a:d" (and "/ad")
// with "> FILE" redirection, "del PATTERN", and program files: a DOS
// program runs through the configured emulator, a host program directly.
// Anything else prints "Bad command or file name". Returns the command's
// status, which callers may ignore.
int run(const char* command_line);

// A program file the run will start later: the machine gets ready for it
// where it can, without a word and without touching a disk the program
// could see (a DOS program's emulator is started ahead, so that its own
// start is over by the time the program is run). Nothing is checked here:
// a program that cannot run fails when it is run.
void prepare(const char* program_path);

}  // namespace shell
