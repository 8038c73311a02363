// What every part of the updater may include: the verdicts on a path, the
// kinds and colours of text lines, and the update driver's procedures the
// other parts call (the program's ends, the status line, the elapsed time).
#pragma once

#include <cstdint>

#include "simpatch/shared/run_state.h"

// path_status: the verdict on a candidate installation path.
constexpr int16_t kPathReady = 3;          // an installation that passed every check
constexpr int16_t kPathNotFound = -1;      // no marker file wingvar; or a search found nothing
constexpr int16_t kPathBadDrive = -3;      // malformed drive part, or no such drive
constexpr int16_t kPathNoSpace = -4;       // not enough free disk space
constexpr int16_t kPathOnFloppy = -5;      // drive A or B
constexpr int16_t kPathWrongVersion = -6;  // the weapons table or both music files missing
constexpr int16_t kPathTooLong = -7;       // too long for the checks
constexpr int16_t kSearchNotWhole = -8;    // a search that had to leave folders out found nothing
constexpr int16_t kMenuStartUpdate = 4;    // the main menu's answer that starts the update
// Results that stay inside the checks: found (probe_file, search_drive), drive
// accepted (check_drive), space line shown (check_disk_space, display form).
constexpr int16_t kFound = 1;
constexpr int16_t kDriveAccepted = 2;
constexpr int16_t kSpaceShown = 2;

// place_line: boxed, and the column's kind of line (a column of 0 or more is
// a plain line left-aligned at x = 19 + column).
constexpr int16_t kPlain = 0;
constexpr int16_t kBoxed = 1;
constexpr int16_t kCentred = -1;
constexpr int16_t kHighlighted = -2;
constexpr int16_t kInputField = -3;

// Path buffers: zero-terminated, at most kMaxPath characters.
constexpr int16_t kPathBytes = 80;
constexpr int16_t kMaxPath = kPathBytes - 1;

// clear_panel modes.
constexpr int16_t kClearWorkArea = 0;
constexpr int16_t kClearWithBorder = 1;
constexpr int16_t kClearScreen = 2;

// Palette indices the screens use (the EGA default palette).
constexpr int16_t kBlack = 0;
constexpr int16_t kBlue = 1;
constexpr int16_t kGreen = 2;
constexpr int16_t kRed = 4;
constexpr int16_t kLightGrey = 7;
constexpr int16_t kDarkGrey = 8;
constexpr int16_t kYellow = 14;
constexpr int16_t kWhite = 15;

// finish_update results.
constexpr int16_t kUpdateUnsuccessful = 0;
constexpr int16_t kUpdateFinished = 1;

// The display name of the products found ("Veltra3.0", "Korvix", both, or
// either when none is known).
const char* product_name();
// The program's ends: they close graphics and exit with code 0.
[[noreturn]] void finish_update(int16_t result);
[[noreturn]] void abort_update();
// The elapsed-time line (row 12) and the main menu's status line.
void show_elapsed_time();
void show_path_status(int16_t status);
