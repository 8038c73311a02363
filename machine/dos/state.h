// The DOS layer's state, shared by the machine side and the program calls.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/dos/dos_machine.h"

namespace dos {

enum class Device { None, Nul, Con };

struct OpenFile {
  bool in_use = false;
  int fd = -1;  // host file, -1 for a device
  Device device = Device::None;
  Mode mode = Mode::Binary;
  int drive = -1;
  bool ended = false;  // text mode met Ctrl-Z
  bool writable = false;
  // Bytes read ahead from a read-only file and not yet handed out: programs
  // read their text files a byte at a time.
  std::vector<uint8_t> ahead;
  size_t ahead_pos = 0;
};

// A find-first search. The folder is read again at every find-next (no
// cache), going on after the last entry returned.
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
};

struct DriveState {
  bool mapped = false;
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
  bool own_made = false;  // the folder is ours to remove

  static constexpr int kHandles = 20;  // the PSP's handle table
  std::array<OpenFile, kHandles> files;

  std::map<uint32_t, Search> searches;
  uint32_t next_search = 1;

  bool break_on = false;
  BreakHook break_hook = nullptr;
  CriticalHook critical_hook = nullptr;
  bool in_critical = false;
  std::optional<Fault> fault;
  AccessObserver access_observer;
  mach::FaultInjection injected;  // the setting's failing operation
  uint64_t operations = 0;        // file operations counted so far

  uint16_t own_paragraphs = 0;
  uint16_t free_paragraphs = 0;  // the free block after start-up
  uint32_t used_paragraphs = 0;
  std::map<void*, uint32_t> blocks;  // the program's buffers, in paragraphs

  std::vector<std::pair<std::string, std::string>> env;
  bool virtual_time = true;
};

}  // namespace dos
