// The DOS layer's state, shared by the machine side and the program calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/dos/dos_machine.h"
#include "machine/dos/host_drive.h"

namespace dos {

enum class Device { None, Nul, Con };

// A file the program made on the machine's own drive. The drive keeps such
// files in memory, as the emulators' own drive does; they reach its host
// folder before a child program starts, so children see them.
struct MemoryFile {
  std::string host_path;  // where it goes on the host
  int drive = -1;
  std::vector<std::string> dos_path;  // its DOS names below the drive's root
  std::vector<uint8_t> bytes;
  uint16_t date = 0;
  uint16_t time = 0;
};

struct OpenFile {
  bool in_use = false;
  std::shared_ptr<DriveFile> file;  // nullptr for a device or a file in memory
  Device device = Device::None;
  Mode mode = Mode::Binary;
  int drive = -1;
  bool ended = false;  // text mode met Ctrl-Z
  bool writable = false;
  // Bytes read ahead from a read-only file and not yet handed out: programs
  // read their text files a byte at a time.
  std::vector<uint8_t> ahead;
  size_t ahead_pos = 0;
  std::shared_ptr<MemoryFile> memory;  // a file kept in memory (fd is -1)
  size_t memory_pos = 0;
  // A create over an existing file (file->replaces()): the new file takes
  // the old one's place at the close unless a write came short.
  uint64_t replaced_size = 0;  // the old file's size
  bool short_write = false;
};

// A find-first search. Find-next goes on after the last entry returned,
// in the folder as it is then: the listing taken is used again while
// nothing on the drives changed since.
struct Search {
  std::string folder;   // DOS path of the folder
  std::string pattern;  // the last path element
  uint8_t attrib = 0;
  int drive = 0;
  bool root = true;
  int dots_done = 0;     // "." and ".." returned so far
  bool started = false;  // an entry after the dots was returned
  bool last_dir = false;
  std::string last_name;
  bool single = false;  // a name without wildcards: one entry at most
  std::shared_ptr<const std::vector<DirEntry>> listing;  // in listing order
  uint64_t changes = 0;                                  // the drives' changes when it was taken
  size_t next = 0;  // the listing's entries before this are done
};

struct DriveState {
  bool mapped = false;
  // The drive of each of its disks (a floppy's; a host folder, an image),
  // made when first used.
  std::vector<std::unique_ptr<Drive>> disks;
  mach::DriveSetting setting;
  std::string cwd = "\\";
  // Bytes written into the drive minus bytes freed, for drives with a fixed
  // free space: writes use it up.
  int64_t used_bytes = 0;
  // The fixed figure the count above belongs to; a new figure (set by a
  // test through the setting) starts the count afresh.
  std::optional<uint32_t> counted_kb;
};

struct Fault {
  int drive = 0;
  uint16_t code = 0;
  bool disk = true;
  int times = 1;
};

struct Dos::State {
  std::array<DriveState, 26> drives;
  int current = 2;
  char own_letter = 'Z';
  std::string own_folder;
  bool own_made = false;       // the folder is ours to remove
  bool own_in_memory = false;  // new files on the own drive stay in memory
  std::map<std::string, std::shared_ptr<MemoryFile>> memory_files;  // by host path

  static constexpr int kHandles = 20;  // the PSP's handle table
  std::array<OpenFile, kHandles> files;
  static_assert(kHandles == kStreamHandles);
  // getc's buffer of each handle, as the C library keeps one for a stream:
  // bytes already read (and translated), and what of them is not yet
  // handed out.
  static constexpr uint16_t kStreamBytes = 512;
  std::array<std::array<uint8_t, kStreamBytes>, kHandles> stream_bytes;
  std::array<StreamBytes, kHandles> streams;

  std::map<uint32_t, Search> searches;
  uint32_t next_search = 1;

  bool break_on = false;
  BreakHook break_hook = nullptr;
  CriticalHook critical_hook = nullptr;
  bool in_critical = false;
  // A critical error went through the hook (or failed for want of one) in
  // the call being made: its error is not raised again.
  bool raised = false;
  std::optional<Fault> fault;
  AccessObserver access_observer;
  mach::FaultInjection injected;  // the setting's failing operation
  uint64_t operations = 0;        // file operations counted so far

  uint16_t own_paragraphs = 0;
  uint16_t free_paragraphs = 0;  // the free block after start-up
  uint32_t used_paragraphs = 0;
  std::map<void*, uint32_t> blocks;  // the program's buffers, in paragraphs

  std::vector<std::pair<std::string, std::string>> env;
  // Bumped by every change to the drives' entries the machine makes or may
  // have missed: a search's listing stays good while this stays the same.
  uint64_t changes = 0;
  // DOS calls begun (the front ends tell a program at work from one waiting).
  uint64_t calls = 0;
  bool virtual_time = true;
};

}  // namespace dos
