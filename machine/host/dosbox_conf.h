// The drives of a user's DOSBox configuration: the `mount` and `imgmount`
// lines of its [autoexec] section, read as DOSBox reads them.
//
// Every [autoexec] section counts (DOSBox joins them); a line starting with
// '[' begins another section. Within it: blank lines, comments ('#' or '%'
// at the start, `rem`, `::` labels) and '@' prefixes are passed over, and
// commands are matched whatever their case. Words are split at blanks, a
// double-quoted stretch being one word; options may stand anywhere. The
// last line for a letter wins (`mount -u L` takes it away again).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ConfDrive {
  char letter = 'C';               // upper case
  std::vector<std::string> paths;  // host paths, in disk order, as the file names them
  bool floppy = false;             // A: or B:, which take several disks
  bool read_only = false;          // -ro, or a CD-ROM
  std::string where;               // its line, for warnings: "dosbox.conf:12"
};

struct ConfDrives {
  std::vector<ConfDrive> drives;  // in the order of their letters' last lines
  // One line for each mount line that gives no drive: "LINE: why".
  std::vector<std::string> warnings;
};

// Reads a configuration's text. Paths: a leading ~ is `home`; a relative
// path lies in `conf_folder` (the configuration file's own folder).
// `name` goes before each warning's line number ("dosbox.conf:12: ...").
ConfDrives parse_dosbox_conf(std::string_view text, const std::string& conf_folder,
                             const std::string& home, std::string_view name);

}  // namespace host
