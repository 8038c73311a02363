// Installation location: probe and path checks, disk space and version,
// drive search.
#pragma once

#include <cstdint>

#include "simpatch/shared/shared.h"

enum : int16_t { kProbeMarker = 1, kProbePrefixed = 4, kProbePlain = 0 };
enum : int16_t { kSpaceCheck = 1, kSpaceDisplay = 0 };

// The drive search's waiting list, dir_list: three chunks of this size, the
// one being written, then the probe cursor's and the expand cursor's.
// Written chunks the cursors do not hold wait in files in TEMP.
enum : uint16_t { kListChunkBytes = 16384 };
enum : uint32_t { kDirListBytes = 3u * kListChunkBytes };

int16_t probe_file(const char* path, int16_t form, const char* prefix);
void detect_products(const char* directory);
void change_directory(const char* path);
int16_t check_drive(char* path);
int16_t check_directory(char* path);

int16_t check_disk_space(char* path, int16_t form);
int16_t check_version_files(char* path);

int16_t search_dialog(char* path, int16_t status);
int16_t search_drive(char* path, int16_t letter);
int16_t list_directories(const char* directory, TextRect esc_button, int16_t* listing_failed);
// Reads a dir listing (open as text) and appends the folders it names to
// dir_list, each as folder (ending in '\') and name; 1 when the user aborted.
int16_t read_listing(int handle, const char* folder, TextRect esc_button);
void clear_dir_list();
// dir_list as start-up allocates it: 1, or 0 when memory is short.
int16_t allocate_dir_list();
// Gives dir_list back (and its files), once.
void release_dir_list();
// Reads the entry after the cursor into cursor->path, through `chunk` (the
// cursor's buffer of kListChunkBytes); drop_passed removes the file of each
// chunk it leaves. 1, or 0 when a waiting chunk could not be read back.
int16_t read_dir_entry(ListCursor* cursor, char* chunk, int16_t drop_passed);
void format_listing_name(char* text);
int16_t has_letter_or_digit(const char* text);
