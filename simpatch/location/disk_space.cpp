// Disk-space and version check.
#include <cstdio>
#include <cstring>

#include "machine/dos/dos.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"

namespace {

const char kWeaponsTable[] = "WPNSDATA\\wpnstabl.dat";
const char kMusicFirst[] = "MUSIC\\a.mid";
const char kMusicSecond[] = "MUSIC\\a.mdi";

// Free space in K: the 32-bit byte count (capped) divided by 1024.
uint32_t free_kilobytes(const dos::DiskFree& free_space) {
  // Widening the first factor makes the whole product 64-bit, so a large drive cannot wrap before
  // the cap.
  uint64_t bytes = static_cast<uint64_t>(free_space.avail_clusters) * free_space.bytes_per_sector *
                   free_space.sectors_per_cluster;
  if (bytes > 0xFFFFFFFFu) bytes = 0xFFFFFFFFu;
  return static_cast<uint32_t>(bytes) >> 10;
}

void place_space_pair(const char* available, const char* required) {
  place_option("Disk space available: ", available, "Disk space required: ", required, 6);
}

}  // namespace

// Serves two uses. With kSpaceCheck it sets a new baseline and, if the space suffices, passes on
// the version check's status; any other form only redraws the figures and returns kSpaceShown. The
// path must begin with an upper-case drive letter.
int16_t check_disk_space(char* path, int16_t form) {
  char letter = path[0];
  if (letter < 'A' || letter > 'Z') return kPathBadDrive;
  dos::DiskFree free_space;
  if (dos::disk_free(letter - 'A' + 1, free_space) < 0) return kPathBadDrive;
  if (letter == 'A' || letter == 'B') return kPathOnFloppy;

  uint32_t free_kb = free_kilobytes(free_space);
  // A check restarts the baseline at the current reading, so the reduction below happens only in
  // the other forms.
  if (form == kSpaceCheck) baseline_kb = free_kb;
  // Only a fall below the lowest reading so far counts as space used.
  if (free_kb < baseline_kb) {
    // With 5120 required and a baseline of 10000, a reading of 9000 leaves 4120 required and a
    // baseline of 9000.
    required_kb = required_kb - static_cast<int32_t>(baseline_kb - free_kb);
    baseline_kb = free_kb;
  }

  char available[16];
  char required[16];
  snprintf(available, sizeof available, " %ldK", static_cast<long>(free_kb));
  snprintf(required, sizeof required, " %ldK", static_cast<long>(required_kb));

  if (form != kSpaceCheck) {
    place_space_pair(available, required);
    return kSpaceShown;
  }
  if (static_cast<uint32_t>(required_kb) <= free_kb) return check_version_files(path);

  clear_panel(kClearWorkArea);
  button_colour = kRed;
  place_line("Disk Space not available on drive:", -3, kBoxed, kCentred);
  button_colour = kBlue;
  place_line(path, 0, kBoxed, kHighlighted);
  place_space_pair(available, required);
  TextRect carry_on = place_option("                         ", " Continue", "", nullptr, 12);
  TextRect quit =
      place_option("                         ", " Quit", "   the update program.", nullptr, 15);
  beep();
  choose_of_two(carry_on, quit, quit, 2);  // Quit ends the program
  return kPathNoSpace;
}

// Appends a missing backslash to the caller's own buffer, which must have room for it.
int16_t check_version_files(char* path) {
  size_t length = strlen(path);
  // The longest name has 21 characters and the backslash adds one: a 57-character path gives 79
  // plus the terminator, exactly filling file.
  if (length + 22 >= 80) return kPathTooLong;
  if (length == 0 || path[length - 1] != '\\') strcat(path, "\\");

  const char* names[3] = {kWeaponsTable, kMusicFirst, kMusicSecond};
  int16_t found[3];
  for (int i = 0; i < 3; ++i) {
    char file[80];
    strcpy(file, path);
    strcat(file, names[i]);
    found[i] = probe_file(file, kProbePlain, nullptr);
    // A file the probe refuses for its length is not a missing file.
    if (found[i] == kPathTooLong) return kPathTooLong;
    // The weapons table is mandatory, while either music file is enough.
    if (i == 0 && found[0] != kFound) return kPathWrongVersion;
    if (i > 0 && found[i] == kFound) return kPathReady;
  }
  return kPathWrongVersion;
}
