// Child programs on the host: started, watched while they run and ended
// here, inside a sandbox that shows them the drives and what a program
// needs to run, nothing else of the user's files. The command interpreter
// says what to run (machine/shell/children.h); this is the only place of
// the machine that starts host processes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/shell/children.h"

namespace host::child {

using namespace shell::child;

// A host program (an ELF file or a #! script on a drive).
Outcome run_host(const Surroundings& where, const HostProgram& program, const Watch& watch);

// A DOS program through the emulator, with a configuration of our own.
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
class DosSession final : public Session {
 public:
  DosSession();
  ~DosSession() override;  // the emulator ends with the session
  DosSession(const DosSession&) = delete;
  DosSession& operator=(const DosSession&) = delete;

  // Whether an emulator program can serve a whole run: DOSBox can (it
  // answers -version so); any other program gets a fresh start per child
  // through run_dos.
  static bool serves(const std::string& emulator);
  // Starts the emulator for these drives when none runs that shows them,
  // without waiting for it to come up. False, with `why`, when it cannot.
  bool start(const Surroundings& where, const DosProgram& program, std::string& why) override;
  // Runs one DOS child, starting the emulator first where needed.
  Outcome run(const Surroundings& where, const DosProgram& program, const Watch& watch) override;
  // Ends the emulator now (nothing is left running).
  void end() override;
  // The emulator's process, -1 when none runs (tests).
  int pid() const override;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The batch language's form of a name or command handed to the emulator:
// '%' doubled, the only byte of a DOS name or a host path its batch files
// and commands take for something else.
std::string emulator_escape(std::string_view text);

// Whether a host folder can be a drive of DOS children: the emulator's
// configuration names it in a quoted line of its start-up batch, which
// cannot carry quotes, line ends or other control bytes ('%' is doubled).
bool emulator_can_mount(std::string_view host_path);

// How the emulator can mount a disk image for a DOS child (ImageMount).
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

// The host's Runner of the command interpreter's children: the calls above.
Runner& host_runner();

}  // namespace host::child
