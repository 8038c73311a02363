// The host side: command line, front ends, and running a program on a fresh
// machine.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace host {

// A program's entry procedure: argv[0] is its DOS path.
using Entry = int (*)(int argc, char** argv);

struct Options {
  mach::Settings settings;
  enum class Video { Window, Headless } video = Video::Window;
  std::string script_path;  // headless input
  std::string script_text;  // headless input given directly (tests); used when script_path is empty
  std::string shots_dir;    // a PNG of every screen at which the program waits
  std::string transcript_path;          // the texts of every such screen
  std::string capture_dir = "capture";  // Ctrl-F5 screenshots (and headless 'shot' without --shots)
  int scale = 0;                        // 0: fit the display
  bool fullscreen = false;
  bool square_pixels = false;
  bool keep = true;         // keep the installation before an update (--no-undo: not)
  bool quiet = false;       // tests: keep console text and front-end lines off stdout / stderr
  bool has_display = true;  // headless front end: false makes the graphics start-up fail
  // Lines for standard error before the run (drives that could not be mounted).
  std::vector<std::string> warnings;
  // No drive named and none found in a DOSBox configuration: the run shows
  // how to name them (no_drives.h) instead of starting the program.
  bool no_drives = false;
};

// Parse the host command line. On a host-level error returns false with one
// line in `error`; --help and --version set `exit_now` with their text.
bool parse_command_line(int argc, char** argv, const char* program, Options& options,
                        std::string& error, bool& exit_now, std::string& message);

// "simpatch 1.0.0\n": a host program's --version line.
std::string version_text(const char* program);

// "Try 'simpatch --help'.\n": the line after a usage error.
std::string try_help(const char* program);

// The command line of a host program that takes no arguments: -h/--help
// prints `help`, -V/--version the version (exit status 0); any other option
// or word is a usage error (exit status 2). -1: no arguments, go on.
int plain_command_line(int argc, char** argv, const char* program, const std::string& help);

struct RunResult {
  int exit_code = 0;
  std::string transcript;               // as written to --transcript
  std::vector<std::string> shot_files;  // PNGs written, in order
  std::string stderr_text;              // lines the front end wrote to standard error
  std::string stdout_text;       // the text screen: what the program printed without graphics
  uint64_t file_operations = 0;  // counted by the machine (see mach::FaultInjection)
};

// Run a program's entry on the current machine: argv[0] is the DOS start
// path, then the arguments; an end thrown as mach::ProgramExit gives its code.
int call_entry(const mach::Settings& settings, Entry entry);

// Make the --shots folder and check that the --transcript file can be
// written; false with one line in `error` otherwise.
bool prepare_outputs(const Options& options, std::string& error);

// Run a program on a fresh machine with the headless front end. A script
// that does not parse gives exit code 2 and its error line in stderr_text; a
// run stopped because the program kept waiting after its script was used up
// gives exit code 3.
RunResult run_headless(const Options& options, Entry entry);

// The DOS path a program started from the host folder `cwd` runs as, given
// the drives: the DOS folder of `cwd` when it lies inside a mounted drive,
// else A:\ (mounting `cwd` as floppy A when A is not mounted). `file` is the
// program's file name ("SIMPATCH.EXE").
std::string default_start(mach::Settings& settings, const std::string& cwd,
                          const std::string& file);

// The DOSBox configuration that `dosbox` (a path, or a name on PATH) reads
// when started with no -conf in the folder `cwd`: dosbox.conf there, else
// its own file for its version in HOME/.dosbox/ (dosbox-0.74-3.conf), else
// the newest dosbox-*.conf there. Empty when there is none.
std::string default_dosbox_conf(const std::string& dosbox, const std::string& cwd,
                                const std::string& home);

// A front end that runs a program in a window (machine/host/window.h).
using Runner = int (*)(const Options& options, Entry entry);

// The whole host program: parse, build, run; exit status 2 for host-level
// errors. Without a window runner, --video window is the graphics start-up
// failure, as on a machine without a display.
int main(int argc, char** argv, Entry entry, const char* program, Runner window = nullptr);
// A front end found at run time; nullptr with the reason in `error` (one
// line) when there is none.
using RunnerLoader = Runner (*)(std::string& error);
// The same, the window front end found by `load_window` only when a window
// is asked for; without one, --video window is the graphics start-up
// failure, and the reason follows the program's own text.
int main(int argc, char** argv, Entry entry, const char* program, RunnerLoader load_window);

// SIGTERM, SIGHUP and SIGINT end the run as Ctrl-Break does: the program
// aborts through its own hook, and the machine's temporary folder goes with
// the machine; a child running then is ended first. main() catches them.
void catch_stop_signals();

// Text for an error line: control bytes shown escaped (\n, \t, \x1b).
std::string printable(std::string_view text);
// One error line on standard error: "PROGRAM: TEXT", the text escaped.
void error_line(std::string_view program, std::string_view text);

// A 640 x 350 RGB frame as PNG (one pixel per pixel). The same bytes for the
// same frame, whichever front end writes it.
bool write_png(const std::string& path, const uint8_t* rgb, int width, int height);

}  // namespace host
