// Installation location: probe and path checks, disk space and version,
// drive search.
#pragma once

#include <cstdint>

#include "simpatch/driver/run_state.h"

enum : int16_t { kProbeMarker = 1, kProbePrefixed = 4, kProbePlain = 0 };
enum : int16_t { kSpaceCheck = 1, kSpaceDisplay = 0 };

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
void format_listing_name(char* text);
int16_t has_letter_or_digit(const char* text);
