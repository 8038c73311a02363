// Child programs as the command interpreter asks the host for them: what
// a child is shown and how it ended, and the host's side that starts,
// watches and ends it (machine/host/child.cpp implements it, inside a
// sandbox, and installs it before the program runs).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::child {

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
// Host children find the drives in their environment, one variable a drive
// (SIMPATCH_DRIVE_C=/host/c), so no folder name can break the map, besides
// SIMPATCH_READONLY (read-only letters, "A") and SIMPATCH_CWD ("C:\GAMES").
inline constexpr std::string_view kDriveVariablePrefix = "SIMPATCH_DRIVE_";
inline constexpr const char* kReadOnlyVariable = "SIMPATCH_READONLY";
inline constexpr const char* kCwdVariable = "SIMPATCH_CWD";

// How the emulator can mount a disk image for a DOS child: as a floppy
// (2.88 M or less) or as a hard disk (only with its partition table and a
// size of whole cylinders of 16 heads and 63 sectors), the image itself,
// which the child's writes then reach. ReadOnly: it opens images for
// writing only, so a read-only disk (or an image without its owner's write
// bit) needs a copy as a folder.
// Refused: it cannot mount this image at all (`why` says why).
enum class ImageMount { Floppy, HardDisk, ReadOnly, Refused };

// One emulator for the run's DOS children (see host::child::DosSession).
class Session {
 public:
  virtual ~Session() = default;  // the emulator ends with the session
  // Starts the emulator for these drives when none runs that shows them,
  // without waiting for it to come up. False, with `why`, when it cannot.
  virtual bool start(const Surroundings& where, const DosProgram& program, std::string& why) = 0;
  // Runs one DOS child, starting the emulator first where needed.
  virtual Outcome run(const Surroundings& where, const DosProgram& program, const Watch& watch) = 0;
  // Ends the emulator now (nothing is left running).
  virtual void end() = 0;
  // The emulator's process, -1 when none runs (tests).
  virtual int pid() const = 0;
};

// What the host does for the command interpreter's children.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual Outcome run_host(const Surroundings& where, const HostProgram& program,
                           const Watch& watch) = 0;
  virtual Outcome run_dos(const Surroundings& where, const DosProgram& program,
                          const Watch& watch) = 0;
  virtual std::unique_ptr<Session> new_session() = 0;
  // Whether an emulator program can serve a whole run in one session.
  virtual bool session_serves(const std::string& emulator) = 0;
  virtual ImageMount emulator_image_mount(const std::string& image, bool read_only,
                                          std::string& why) = 0;
  // A token of a disk file's state now, changed by every write to it.
  virtual std::string disk_version(const std::string& host_path) = 0;
  // Whether children can be sandboxed here; `why` says why not.
  virtual bool sandbox_available(std::string& why) = 0;
  // The reason a child is refused when the sandbox cannot be had.
  virtual std::string sandbox_refusal(const std::string& why) = 0;
  // The host's own path of a program name, looked up on PATH.
  virtual std::string find_on_path(const std::string& name) = 0;
};

// The host's, installed once before the program runs; without one no
// child starts.
void install(Runner* runner);
Runner& runner();

}  // namespace shell::child
