// Child programs on the host: started, watched while they run and ended
// here, inside a sandbox that shows them the drives and what a program
// needs to run, nothing else of the user's files. The command interpreter
// says what to run; this is the only place of the machine that starts
// host processes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::child {

// A drive as a child sees it.
struct Drive {
  char letter = 'C';      // its letter for the child
  std::string host_root;  // its host folder
  bool floppy = false;
  bool read_only = false;
  bool own = false;  // the machine's own drive: shown, but not in a host child's drive map
  std::optional<uint32_t> free_kb;
  std::string folder = "\\";  // its current folder ("\GAMES")
  // What the emulator mounts for a DOS child: host_root as a folder, or as
  // a disk image (imgmount), with a floppy drive's other image disks after
  // it in the order its disk change goes through them. Host children are
  // shown folders only.
  enum class Media { Folder, FloppyImage, HardDiskImage };
  Media media = Media::Folder;
  std::vector<std::string> more_images;
};

struct Surroundings {
  std::vector<Drive> drives;
  // Off (--no-sandbox): the child sees the whole host.
  bool sandbox = true;
};

// The parent's side while a child runs.
struct Watch {
  // What the child prints, as it comes; several pieces at once may come as
  // one. Empty: the output is drained and dropped.
  std::function<void(std::string_view)> output;
  // Asked at least every 20 ms while the child runs; true ends it.
  std::function<bool()> stop;
};

struct Outcome {
  enum class End { Exited, Ended, NotStarted };
  End end = End::NotStarted;
  int status = -1;  // Exited: the exit status (-1 when a signal ended it)
  std::string why;  // NotStarted: one line saying why
};

// A host program (an ELF file or a #! script on a drive).
struct HostProgram {
  std::string path;               // its host file
  std::vector<std::string> args;  // after argv[0]
  std::string folder;             // host working folder (inside the sandbox)
  // The working folder held open (-1: none): the child starts in it by
  // this descriptor, never by a path looked up again on the host.
  int folder_fd = -1;
  std::string dos_folder;  // the DOS current folder ("C:\GAMES")
};
Outcome run_host(const Surroundings& where, const HostProgram& program, const Watch& watch);

// A DOS program through the emulator, with a configuration of our own.
struct DosProgram {
  std::string emulator;     // a path, or a name looked up on the host PATH
  std::string temp_folder;  // host folder of the own drive's TEMP
  char temp_letter = 'Y';   // the own drive's letter in the emulator
  char current_letter = 'C';
  std::string command;  // the DOS command line: program path and tail
  // Host paths the emulator's sandbox shows besides the drives now (the
  // other disks of floppy drives, the folder of disk copies), so that a
  // disk change needs no new emulator; read-only where the flag says so.
  std::vector<std::pair<std::string, bool>> also_shown;
};
Outcome run_dos(const Surroundings& where, const DosProgram& program, const Watch& watch);

// The version a DOSBox tells with -version ("0.74-3"); empty for a program
// that is not found or does not answer as DOSBox. Asked once per program
// and process.
std::string emulator_version(const std::string& emulator);

// One emulator for the run's DOS children. It is started once (ahead of
// need where the caller knows a DOS child will come), shows every disk the
// run may put in a drive, and waits between children in a program of ours
// that blocks on a host pipe, so it uses no processor while it waits. Each
// child is handed over as a batch file that first brings the emulator's
// drives to the machine's state (a floppy's disk now in, images mounted
// afresh, folders read afresh), then runs the command. A child stopped, or
// one that ends the emulator, takes the emulator with it; the next child
// gets a fresh one.
class DosSession {
 public:
  DosSession();
  ~DosSession();  // the emulator ends with the session
  DosSession(const DosSession&) = delete;
  DosSession& operator=(const DosSession&) = delete;

  // Whether an emulator program can serve a whole run: DOSBox can (it
  // answers -version so); any other program gets a fresh start per child
  // through run_dos.
  static bool serves(const std::string& emulator);
  // Starts the emulator for these drives when none runs that shows them,
  // without waiting for it to come up. False, with `why`, when it cannot.
  bool start(const Surroundings& where, const DosProgram& program, std::string& why);
  // Runs one DOS child, starting the emulator first where needed.
  Outcome run(const Surroundings& where, const DosProgram& program, const Watch& watch);
  // Ends the emulator now (nothing is left running).
  void end();
  // The emulator's process, -1 when none runs (tests).
  int pid() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The batch language's form of a name or command handed to the emulator:
// '%' doubled, the only byte of a DOS name or a host path its batch files
// and commands take for something else.
std::string emulator_escape(std::string_view text);

// Host children find the drives in their environment, one variable a drive
// (SIMPATCH_DRIVE_C=/host/c), so no folder name can break the map, besides
// SIMPATCH_READONLY (read-only letters, "A") and SIMPATCH_CWD ("C:\GAMES").
inline constexpr std::string_view kDriveVariablePrefix = "SIMPATCH_DRIVE_";
inline constexpr const char* kReadOnlyVariable = "SIMPATCH_READONLY";
inline constexpr const char* kCwdVariable = "SIMPATCH_CWD";

// Whether a host folder can be a drive of DOS children: the emulator's
// configuration names it in a quoted line of its start-up batch, which
// cannot carry quotes, line ends or other control bytes ('%' is doubled).
bool emulator_can_mount(std::string_view host_path);

// How the emulator can mount a disk image for a DOS child: as a floppy
// (2.88 M or less) or as a hard disk (only with its partition table and a
// size of whole cylinders of 16 heads and 63 sectors), the image itself,
// which the child's writes then reach. ReadOnly: it opens images for
// writing only, so a read-only disk (or an image without its owner's write
// bit) needs a copy as a folder.
// Refused: it cannot mount this image at all (`why` says why).
enum class ImageMount { Floppy, HardDisk, ReadOnly, Refused };
ImageMount emulator_image_mount(const std::string& image, bool read_only, std::string& why);

// A token of a disk file's state now, changed by every write to it; empty
// when the file changed too lately to tell a later write by its times.
std::string disk_version(const std::string& host_path);

// The emulator's configuration for a DOS child whose output goes to
// `capture` (a DOS path).
std::string emulator_configuration(const Surroundings& where, const DosProgram& program,
                                   const std::string& capture);

// Whether children can be sandboxed here; `why` says why not. Tried once
// per process.
bool sandbox_available(std::string& why);

// The reason a child is refused when the sandbox cannot be had (`why`,
// as sandbox_available gives it), naming the way round it.
std::string sandbox_refusal(const std::string& why);

// The host's own path of a program name, looked up on PATH as execvp does
// (names with '/' as given); empty when there is none.
std::string find_on_path(const std::string& name);

}  // namespace host::child
