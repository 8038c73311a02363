// Entry procedure and start-up: hooks, source directory, the introductory
// screens, the memory check and the run-mode decision.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "machine/machine.h"
#include "machine/shell/shell.h"
#include "simpatch/device_error/device_error.h"
#include "simpatch/driver/driver.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"
#include "simpatch/update/update.h"

namespace {

constexpr int16_t kProgramNameLength = 12;  // "simpatch.exe"
constexpr int32_t kRequiredKb = 250;
constexpr const char kIntroLabel[] = "                         ";  // 25 blanks
constexpr const char kQuitText[] = "   the update program.";

// source_dir is the program path without its file name; a path too short to
// hold the name leaves it empty.
void derive_source_dir(const char* program_path, char* source_dir) {
  std::memset(source_dir, 0, 80);
  if (program_path == nullptr) return;
  size_t length = std::strlen(program_path);
  if (length <= static_cast<size_t>(kProgramNameLength)) return;
  length -= kProgramNameLength;
  if (length > 79) length = 79;
  std::memcpy(source_dir, program_path, length);
}

[[noreturn]] void fatal_allocation(const char* what) {
  // DOS text is colour 7 on colour-0 boxes, and colour 0 shows light grey
  // since the start-up: it goes back to black, as DOS has it, so the text
  // can be read.
  panel_colour = 0;
  draw::set_bk_colour(0);
  console::print(what);
  console::print("  You may not have enough memory in your system...\n\n");
  timer::delay_ms(10000);
  abort_update();
}

// The start-up search's verdict: a find is checked; a search that had to
// leave folders out says so.
int16_t searched_status(char* installation_path, char letter) {
  int16_t found = search_drive(installation_path, letter);
  if (found == kFound) return check_directory(installation_path);
  return found == kSearchNotWhole ? kSearchNotWhole : kPathNotFound;
}

void start_up(int argc, char** argv) {
  char installation_path[80];
  char source_dir[80];

  dos::set_critical_error_hook(device_error_handler);
  dos::set_ctrl_break_hook(on_ctrl_break);
  dos::set_break_checking(false);

  if (argc == 2) test_mode = 1;

  std::memset(installation_path, 0, sizeof installation_path);
  derive_source_dir(argc > 0 ? argv[0] : nullptr, source_dir);

  source_dir[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(source_dir[0])));
  source_drive = source_dir[0];
  dos::set_drive(source_drive - 'A');
  change_directory(source_dir);

  // What the patch tool runs on gets ready while the user reads the first
  // screens; in test mode it is never run.
  if (!test_mode && std::strlen(source_dir) + sizeof "gopatch.exe" <= 80) {
    char tool[80];
    std::strcpy(tool, source_dir);
    std::strcat(tool, "gopatch.exe");
    shell::prepare(tool);
  }

  start_screen();

  const uint32_t kb = conventional_memory_bytes() >> 10;
  if (kb < static_cast<uint32_t>(kRequiredKb)) show_low_memory(static_cast<int32_t>(kb));

  if (allocate_dir_list() != 1)
    fatal_allocation("\nERROR - fatal error allocating Dir list buffer space!\n");

  int16_t path_status;
  if (source_drive == 'A' || source_drive == 'B') {
    run_mode = 0;
    path_status = searched_status(installation_path, 'C');
  } else if (probe_file(source_dir, kProbeMarker, "") == kFound) {
    // Started inside the installation: update it at once.
    draw::clear_device();
    run_mode = 1;
    run_update(source_dir, source_dir);
  } else {
    run_mode = 2;
    path_status = searched_status(installation_path, source_drive);
  }
  main_menu(installation_path, path_status, source_dir);
  run_update(installation_path, source_dir);
}

}  // namespace

int simpatch_main(int argc, char** argv) {
  reset_run_state();
  try {
    try {
      start_up(argc, argv);
    } catch (const QuitFromDeviceError&) {
      // Quit in the device-error dialog: the DOS call has been left, so the
      // run ends here, outside the critical-error hook.
      abort_update();
    }
  } catch (const mach::ProgramExit& end) {
    return end.code;
  }
  return 0;
}

void set_start_colours() {
  draw::set_all_palette(draw::default_palette());
  draw::set_text_justify(draw::kCentreText, draw::kCentreText);
  panel_colour = kLightGrey;
  draw::set_bk_colour(kLightGrey);
  draw::set_palette(5, 0);
  draw::set_palette(6, 7);
}

int16_t start_screen() {
  init_mouse();
  limit_mouse();

  int driver = draw::kEga;
  int mode = draw::kEgaHi;
  draw::open(&driver, &mode, "");
  const int error = draw::result();
  if (error != draw::kOk) {
    console::printf("Graphics initialization failure error: %s\n", draw::error_message(error));
    console::print("Press any key to halt:\n");
    kbd::read_key();
    throw mach::ProgramExit{1};
  }

  set_start_colours();

  if (mouse_present == 0) {
    arrow_save = dos::mem_alloc(draw::image_size(0, 0, 11, 16));
    if (arrow_save == nullptr)
      fatal_allocation("\nERROR - fatal error allocating Mouse buffer space!\n");
  }

  clear_panel(kClearWithBorder);
  place_line("Veltra 3.03/Korvix 1.02 update", 0, kBoxed, kCentred);
  TextRect go_on = place_option(kIntroLabel, " Continue...", "", nullptr, 12);
  TextRect quit = place_option(kIntroLabel, " Quit", kQuitText, nullptr, 15);
  choose_of_two(go_on, quit, quit, 2);

  clear_panel(kClearWorkArea);
  button_colour = kRed;
  place_line("Warning! This update will delete your old squadrons.", -3, kBoxed, kCentred);
  place_line("Quit now if you wish to finish any campaigns in progress", 0, kBoxed, kCentred);
  place_line("before updating.", 3, kBoxed, kCentred);
  button_colour = kBlue;
  go_on = place_option(kIntroLabel, " Continue", "   updating.", nullptr, 12);
  quit = place_option(kIntroLabel, " Quit", kQuitText, nullptr, 15);
  return choose_of_two(go_on, quit, quit, 2);
}

uint32_t conventional_memory_bytes() {
  const uint16_t paragraphs =
      static_cast<uint16_t>(dos::largest_free_paragraphs() + dos::own_block_paragraphs());
  return static_cast<uint32_t>(paragraphs) * 16u;
}

void show_low_memory(int32_t detected_kb) {
  char detected[16];
  char required[16];
  std::snprintf(detected, sizeof detected, " %ldK", static_cast<long>(detected_kb));
  std::snprintf(required, sizeof required, " %ldK", static_cast<long>(kRequiredKb));

  clear_panel(kClearWorkArea);
  button_colour = kRed;
  place_line("ERROR - Not enough conventional memory available!", -3, kBoxed, kCentred);
  place_option("Memory detected: ", detected, "Memory required: ", required, 3);
  button_colour = kBlue;
  const TextRect r = place_line("Press any key to exit", 12, kBoxed, kCentred);
  point_at(r, 1);
  int16_t key = 0;
  wait_key_or_click(&key);
  abort_update();
}

void on_ctrl_break() {
  abort_update();
}
