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

// Whether run() could start a program file as a child once it is copied
// into `folder` and run there with the command tail `tail`: 1 yes; 0 when
// the file is not there to tell; negative when it could not (-1 it cannot
// be read, -2 no sandbox, -3 no emulator for a DOS program, -4 the folder's
// disk is one children can only read, -5 a name the child would not
// reach), with the reason in `why` (at most why_size - 1 characters), which
// the machine also tells the host's standard error.
int can_start(const char* program_file, const char* folder, const char* tail, char* why,
              int why_size);

}  // namespace shell
