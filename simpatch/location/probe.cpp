// Installation probe and path checks.
#include <cstring>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "simpatch/location/location.h"

namespace {

const char kMarkerName[] = "wingvar";
const char kVeltraProgram[] = "veltra3.exe";
const char kKorvixProgram[] = "korvix.exe";

// The patch tool's command lines hold the installation path with its
// trailing backslash; longer paths do not fit them.
const int kLongestUpdatePath = 41;

bool ends_in_backslash(const char* text) {
  size_t n = strlen(text);
  return n > 0 && text[n - 1] == '\\';
}

// directory, a '\' unless it ends in one, then name; false when that does
// not fit an 80-byte buffer.
bool join_path(char* out, const char* directory, const char* name) {
  size_t d = strlen(directory);
  size_t need = d + (ends_in_backslash(directory) ? 0 : 1) + strlen(name);
  if (need > 79) return false;
  strcpy(out, directory);
  if (!ends_in_backslash(directory)) strcat(out, "\\");
  strcat(out, name);
  return true;
}

// The character at i, or 0 past the end of the text.
char char_at(const char* text, size_t length, size_t i) {
  return i < length ? text[i] : 0;
}

}  // namespace

int16_t probe_file(const char* path, int16_t form, const char* prefix) {
  size_t length = strlen(path);
  if (length + 15 >= 80) return kPathTooLong;
  char probe[80];
  if (form == kProbeMarker) {
    if (!join_path(probe, path, kMarkerName)) return kPathTooLong;
  } else if (form == kProbePrefixed) {
    if (prefix == nullptr) prefix = "";
    if (strlen(prefix) + length >= 80) return kPathTooLong;
    strcpy(probe, prefix);
    strcat(probe, path);
  } else {
    strcpy(probe, path);
  }
  // Whatever DOS prints about the probe lands in the bottom band.
  console::window(5, 23, 80, 25);
  int handle = dos::open_read(probe, dos::Mode::Binary);
  if (handle < 0) return kPathNotFound;
  if (form == kProbeMarker) detect_products(path);
  dos::close(handle);
  return 1;
}

void detect_products(const char* directory) {
  char veltra[80];
  char korvix[80];
  bool veltra_fits = join_path(veltra, directory, kVeltraProgram);
  bool korvix_fits = join_path(korvix, directory, kKorvixProgram);
  installed_products = 0;
  // A path too long to build is one the probe refuses anyway.
  if (veltra_fits && probe_file(veltra, kProbePlain, nullptr) == kFound) installed_products += 1;
  if (korvix_fits && probe_file(korvix, kProbePlain, nullptr) == kFound) installed_products += 2;
}

void change_directory(const char* path) {
  char target[80];
  strncpy(target, path, 79);
  target[79] = 0;
  size_t n = strlen(target);
  if (n > 3 && target[n - 1] == '\\') target[n - 1] = 0;
  dos::chdir(target);
}

int16_t check_drive(char* path) {
  size_t n = strlen(path);
  // No drive at all: GAMES\SIM becomes C:\GAMES\SIM.
  if (char_at(path, n, 0) != ':' && char_at(path, n, 1) != ':' && char_at(path, n, 2) != ':' &&
      char_at(path, n, 0) != '\\' && char_at(path, n, 1) != '\\' && n + 3 < 80) {
    memmove(path + 3, path, n + 1);
    path[0] = last_drive;
    path[1] = ':';
    path[2] = '\\';
    n += 3;
  }
  // The root of the current drive: \GAMES becomes C:\GAMES.
  if (char_at(path, n, 0) == '\\' && char_at(path, n, 1) != ':' && char_at(path, n, 2) != ':' &&
      n + 2 < 80) {
    memmove(path + 2, path, n + 1);
    path[0] = last_drive;
    path[1] = ':';
    n += 2;
  }
  if (char_at(path, n, 1) != ':' || char_at(path, n, 2) != '\\' || path[0] < 'A' || path[0] > 'Z')
    return kPathBadDrive;
  char letter = path[0];
  // Floppy drives are refused before anything touches them.
  if (letter == 'A' || letter == 'B') return kPathOnFloppy;
  dos::DiskFree free_space;
  if (dos::disk_free(letter - 'A' + 1, free_space) < 0) return kPathBadDrive;
  last_drive = letter;
  return kDriveAccepted;
}

int16_t check_directory(char* path) {
  int16_t result = check_drive(path);
  if (result <= 0) return result;
  // Too long for the update's command lines: no use probing it.
  size_t with_backslash = strlen(path) + (ends_in_backslash(path) ? 0 : 1);
  if (with_backslash > static_cast<size_t>(kLongestUpdatePath)) return kPathTooLong;
  if (probe_file(path, kProbeMarker, nullptr) != kFound) return kPathNotFound;
  return check_disk_space(path, kSpaceCheck);
}
