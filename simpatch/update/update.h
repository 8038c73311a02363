// Update execution: the plan, copy and patch steps, update-disk prompts.
#pragma once

#include <cstdint>

#include "simpatch/shared/shared.h"

// Longest installation path (with its trailing backslash) the update takes on:
// the patch command lines for WPNSDATA\ must fit in 79 characters.
enum : int16_t { kMaxInstallationPath = 41 };
// Size of one piece of a file copy.
enum : uint16_t { kCopyPiece = 65000 };

[[noreturn]] void run_update(char* installation_path, const char* source_dir);

// How long a failed step stays on its screen before the failure screen.
enum : uint16_t { kFailurePauseMs = 5000 };
// A step that failed: the pause, then the failure screen; never returns.
[[noreturn]] void fail_update_step();

void apply_patch(const char* patch_file, const char* patch_dir, const char* expected_output,
                 uint32_t start, const char* source_dir, int16_t disk);
void copy_update_file(const char* name, const char* destination_dir, int16_t disk,
                      const char* source_dir);
void copy_file_bytes(const char* source_path, const char* destination_path);
int16_t check_patch_output(const char* directory, const char* expected_name);
void poll_abort();
void show_patch_progress(const char* patch_file);
void show_copying_screen(const char* directory);

void locate_source_file(const char* name, int16_t disk, const char* directory,
                        const char* source_dir);
uint32_t prompt_for_disk(const char* directory, const char* first_file, const char* prompt,
                         int16_t disk, uint32_t start, const char* source_dir);

// A path made absolute against the current drive and folders, '.' and '..'
// resolved, upper case (80-byte buffer). 1 when it fits, else 0.
int16_t full_path(const char* path, char* out80);
// out80 := a + b + c, cut to 79 characters. 1 when nothing was cut, else 0.
int16_t join_text(char* out80, const char* a, const char* b, const char* c);
// 1 when both paths name the same file.
int16_t same_file(const char* first, const char* second);
