// Update driver: the entry procedure, the main menu, the outcome screens.
#pragma once

#include <cstdint>

#include "simpatch/shared/shared.h"

// Entry procedure: argv[0] is the program path as DOS passes it
// ("A:\SIMPATCH.EXE"). Returns the exit code (ends arrive as mach::ProgramExit).
int simpatch_main(int argc, char** argv);

// Start-up.
int16_t start_screen();
// The palette, text justification and panel colours start-up sets once
// graphics is open.
void set_start_colours();
uint32_t conventional_memory_bytes();
[[noreturn]] void show_low_memory(int32_t detected_kb);
void on_ctrl_break();

// Main menu.
void main_menu(char* path, int16_t status, const char* source_dir);
int16_t show_main_menu(char* path, int16_t status, const char* source_dir);
// edit_path codes: kEditDelete deletes the character at the position,
// kKeyBackspace the one before it; any other code is inserted there.
constexpr int16_t kEditDelete = 0;
int16_t edit_path(char* path, int16_t position, int16_t length, int16_t code);

// Outcome screens and exit: product_name, show_elapsed_time, finish_update
// and abort_update are declared in simpatch/shared/shared.h.
