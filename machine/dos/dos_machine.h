// The DOS layer's machine side: drives mapped to host folders, DOS names,
// open files, the memory pool, hooks. Used by the shell, the front ends and
// tests; the programs use dos.h only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/machine.h"

namespace dos {

// One entry of a folder as DOS sees it.
struct DirEntry {
  std::string name;       // 8.3 DOS name, upper case ("README.TXT", "LONGFI~1")
  std::string host_name;  // the host's own name of the entry
  uint8_t attrib = 0;     // kDirectory, kReadOnly, kHidden, kSystem, kArchive
  uint32_t size = 0;
  uint16_t date = 0;  // DOS packed date and time of the host mtime
  uint16_t time = 0;
};

class Drive;

// Where a DOS path leads on the host.
struct Resolved;
// What resolve() found, nullptr when the path leads nowhere.
using ResolvedPtr = std::shared_ptr<const Resolved>;

struct Resolved {
  int drive = -1;                     // 0 = A
  std::string dos_path;               // normalised, upper case: "C:\GAMES\SIM\FILE.TXT"
  std::vector<std::string> elements;  // its DOS names below the root ("GAMES", "SIM", ...)
  std::string host_path;              // the host path (existing entries by their host names;
                                      // a last element that does not exist upper-cased)
  bool exists = false;
  bool is_directory = false;
  bool is_device = false;  // CON, NUL, AUX, PRN, COM1-4, LPT1-3 (any extension)
};

// A DOS error a drive gives for a device error (-19 .. -31, 13h + the
// critical-error code).
bool is_device_error(int error);

// The DOS delete call (as dos::remove) for an entry a listing of the
// folder gave: the entry itself goes, whatever names others have since.
int remove_listed(const Resolved& folder, const DirEntry& entry);

class Dos {
 public:
  explicit Dos(const mach::Settings& settings);
  ~Dos();

  // Resolve a DOS path against the current drive and folders. No result
  // when the drive is not mapped or a folder on the way does not exist.
  ResolvedPtr resolve(std::string_view dos_path) const;
  // A folder's entries as DOS lists them: folders first, then by DOS name;
  // no "." and "..". Host entries that DOS could not open are left out.
  // nullopt when the folder does not exist.
  std::optional<std::vector<DirEntry>> list(std::string_view dos_folder) const;
  // The same for a folder resolve() has just found. Without attributes the
  // hidden and system bits are not asked of the host (for listings that
  // look at the folder bit only).
  std::optional<std::vector<DirEntry>> list(const Resolved& folder, bool attributes = true) const;
  // The entries of a folder resolve() has just found whose names match a
  // wildcard pattern, in listing order. With folders_only only its
  // folders, and nothing is asked of the host about its files; without
  // details only names and the folder bit are filled.
  std::optional<std::vector<DirEntry>> list(const Resolved& folder, std::string_view pattern,
                                            bool folders_only, bool details, bool attributes) const;
  // The same in listing order, handed to visit as found: a listing of a
  // large folder is not held whole. False when the folder does not exist.
  bool list_each(const Resolved& folder, std::string_view pattern, bool folders_only, bool details,
                 bool attributes, const std::function<void(const DirEntry&)>& visit) const;
  // Removes one file a listing of the folder gave, by the entry itself.
  int remove_entry(const Resolved& folder, const DirEntry& entry);
  // Bytes a drive with fixed free space has back.
  void note_freed(int drive, uint64_t bytes);
  // The DOS date and time of a folder resolve() has just found; false
  // when the host has no such folder.
  bool folder_stamp(const Resolved& folder, uint16_t& date, uint16_t& time) const;
  // DOS wildcard match of an 8.3 name against a pattern ("*.TMP", "DMP*.").
  static bool wildcard_match(std::string_view pattern, std::string_view name);

  // The host may have changed under the drives: the program waited for
  // input, a child program ran, a disk was changed. Nothing kept of the
  // host is trusted after this; DOS names given stay.
  void host_may_have_changed();
  // The drive behind a letter now (a floppy's inserted disk); nullptr when
  // unmapped or empty.
  Drive* drive(int drive) const;

  // Drives.
  bool drive_exists(int drive) const;  // 0 = A
  mach::DriveKind drive_kind(int drive) const;
  bool drive_read_only(int drive) const;
  // The host folder of a drive's root now (a floppy's inserted disk);
  // nullopt for an unmapped drive or an empty floppy drive.
  std::optional<std::string> drive_host_root(int drive) const;
  // The same without a copy: nullptr where there is none.
  const std::string* host_root(int drive) const;
  int current_drive() const;
  // The current folder of a drive, "\GAMES\SIM" ("\" at the root).
  std::string current_folder(int drive) const;

  // Floppy disks.
  int disk_count(char letter) const;
  int inserted_disk(char letter) const;      // -1: none
  void insert_disk(char letter, int index);  // -1 takes the disk out
  void next_disk(char letter);               // the next disk, wrapping to the first

  // The machine's own drive (COMSPEC and TEMP live there).
  char own_drive() const;
  std::string own_drive_host_folder() const;
  // Whether a file the program creates on this drive is kept in memory.
  bool keeps_in_memory(int drive) const;
  // Writes the files kept in memory to the host (before a child program
  // starts, and at the end when the own drive's folder stays); files still
  // open go on there.
  void write_out_memory_files();

  // Break checking and hooks, for the machine's other services.
  bool break_checking() const;
  BreakHook ctrl_break_hook() const;
  CriticalHook critical_error_hook() const;

  // Where on the disk a call works: its folders and allocation table
  // (open, create, find, remove, chdir, free space), or a file's data (read,
  // write). DOS allows ignore only for the data; an ignore answered for the
  // folders becomes fail, as DOS turns a disallowed answer into fail.
  enum class Area { Directory, Data };
  // The critical-error path of a DOS call that touches a drive: raises the
  // drive's device error (empty floppy drive: code 2; a write on a
  // read-only drive: code 0; an error set by raise_on_access) through the
  // hook until it clears or the hook answers. 0: go on; 1: the hook said
  // ignore (the call returns as done); negative: the call fails with that
  // DOS error.
  int check_access(int drive, bool write, Area area = Area::Directory);
  // A device error a drive met in a call (a negative DOS error of the
  // critical range: -23 a damaged chain, -19 a write-protected disk),
  // raised through the hook: 0 when it answered retry (the call is made
  // again), 1 ignore, negative the DOS error the call fails with. Any other
  // error is given back as it is.
  int raise_device_error(int drive, int error, bool write, Area area = Area::Directory);
  // Files the program has open (handles past the five standard ones).
  int open_handles() const;
  // Fixes a drive's free space from now on (nullopt: the host's again).
  void set_free_kb(int drive, std::optional<uint32_t> kb);

  // Tests: the next `times` accesses to the drive raise this critical error
  // (disk: a disk error on that drive; else a device error, status bit 15).
  void raise_on_access(int drive, uint16_t code, bool disk = true, int times = 1);
  // Tests: called at every access to a drive, before it is checked, so a
  // test can take a disk out at a given access (an empty function: none).
  using AccessObserver = std::function<void(int drive, bool write, Area area)>;
  void set_access_observer(AccessObserver observer);

  // Counts one file operation of the program (see mach::FaultInjection);
  // when it is the one the setting names, it fails: the DOS error (negative),
  // or the device error through check_access (1: answered ignore; negative:
  // failed; 0: retried and cleared). 0 for every other operation.
  int count_operation(int drive, bool write, Area area = Area::Directory);
  // File operations counted since the machine started.
  uint64_t operation_count() const;

  // ... implementation-defined members follow in the implementation.
  struct State;
  State& state() { return *state_; }
  // getc's buffers of this machine's handles (see dos.h).
  StreamBytes* streams();

 private:
  std::unique_ptr<State> state_;
};

}  // namespace dos
