// The drives of a user's DOSBox configuration: what its [autoexec] section
// mounts when DOSBox 0.74-3 runs it.
//
// The file is read as DOSBox reads it: lines trimmed, '#' and '%' lines
// passed over, a known section's header ends the last one (an unknown
// header does not), and every [autoexec] section joins the first. Those
// lines then run as DOSBox's shell runs them: labels and `rem` pass, one '@'
// goes, redirections and what follows a '|' are taken off, `goto` jumps,
// `exit` ends; the command is MOUNT or IMGMOUNT however it is named (MOUNT,
// mount.com, Z:\MOUNT, z:mount.com). Their words are split at blanks only,
// a quote opening a word keeping it whole; each looks at the host as DOSBox
// does: a path that is not there, a file given to MOUNT, a folder given to
// IMGMOUNT, an image DOSBox cannot read as its type, several FAT images on
// one line, or a letter already mounted mount nothing (one warning each).
// Where we go our own way (a `-ro` DOSBox ignores, a condition not
// evaluated, an image kind we cannot read) a warning says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ConfDrive {
  char letter = 'C';  // upper case
  // The host path DOSBox mounts; several only for archives on A: or B:,
  // our own disks in order.
  std::vector<std::string> paths;
  bool floppy = false;              // A: or B:
  bool read_only = false;           // a CD-ROM, or -ro
  bool image = false;               // an IMGMOUNT line's file
  std::optional<uint32_t> free_kb;  // -freesize, as DOSBox reports it
  std::string where;                // its line, for warnings: "dosbox.conf:12"
};

struct ConfDrives {
  std::vector<ConfDrive> drives;  // in the order they were mounted
  // One line for each line that mounts nothing, or not as DOSBox would:
  // "NAME:LINE: TEXT: why".
  std::vector<std::string> warnings;
};

// Reads a configuration's text. Paths: a relative path lies in
// `working_folder` (DOSBox takes it from the folder it is started in); a
// path that is not there is tried with a leading ~ as `home` (~NAME as that
// user's home). `name` goes before each warning's line number.
ConfDrives parse_dosbox_conf(std::string_view text, const std::string& working_folder,
                             const std::string& home, std::string_view name);

// A path as a warning quotes it: at most 200 bytes, on one line.
std::string quoted_path(std::string_view path);

}  // namespace host
