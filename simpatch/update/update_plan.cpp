// The update plan: copy the tools in, purge the squadrons, work through the
// patch steps of both update disks, clean up.
#include <cstdio>
#include <cstring>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/shell/shell.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/shared.h"
#include "simpatch/update/update.h"

namespace {

// A file of the installation directory (which is current at every test).
bool present(const char* name) {
  return probe_file(name, kProbePlain, nullptr) == kFound;
}

// A file on the update disk now in the drive.
bool on_disk(const char* name, const char* source_dir) {
  return probe_file(name, kProbePrefixed, source_dir) == kFound;
}

// The patch command lines for WPNSDATA\ leave no room for a longer path:
// refuse before anything is changed.
[[noreturn]] void refuse_long_path() {
  // show_path_status supplies the message; the key read below is ignored, so a key or a click both
  // lead to the exit.
  show_path_status(kPathTooLong);
  button_colour = kBlue;
  TextRect r = place_line("Press any key to exit", 12, kBoxed, kCentred);
  point_at(r, 1);
  int16_t key = 0;
  wait_key_or_click(&key);
  hide_pointer();
  abort_update();
}

// Every child the plan will start, before the first change to the
// installation: the purge tool in the installation, the patch tool in each
// folder it patches (in test mode it patches nothing). One that could not
// be started ends the update here, with the reason at the bottom of the
// screen, as a failed patch step does.
void check_children(const char* installation_path, const char* wpnsdata_path,
                    const char* source_dir) {
  char program[80] = {};
  char folder[80] = {};
  char tail[100] = {};  // " /NOI ", a folder of 79 and a patch file name
  char why[240] = {};
  join_text(program, source_dir, "sqclear.exe", "");
  int verdict = shell::can_start(program, installation_path, "", why, sizeof why);
  const char* patch_folders[2] = {wpnsdata_path, installation_path};
  join_text(program, source_dir, "gopatch.exe", "");
  for (int i = 0; i < 2 && verdict >= 0 && test_mode == 0; ++i) {
    join_text(folder, patch_folders[i], "", "");
    size_t len = std::strlen(folder);
    if (len > 0) folder[len - 1] = 0;  // the tool takes it without its backslash
    std::snprintf(tail, sizeof tail, " /NOI %s patchwpn.rtp", folder);
    verdict = shell::can_start(program, patch_folders[i], tail, why, sizeof why);
  }
  if (verdict >= 0) return;
  console::window(5, 23, 80, 25);
  console::print(why);
  fail_update_step();
}

// The progress text is drawn after the copy has returned, so it marks a finished row. The disk
// number is fixed at 1 because all the rows come from the first update disk.
void copy_row(const char* name, const char* into, const char* progress, const char* source_dir) {
  copy_update_file(name, into, 1, source_dir);
  place_line(progress, 3, kBoxed, kCentred);
}

}  // namespace

void run_update(char* installation_path, const char* source_dir) {
  size_t len = std::strlen(installation_path);
  bool has_backslash = len > 0 && installation_path[len - 1] == '\\';
  if (len + (has_backslash ? 0 : 1) > static_cast<size_t>(kMaxInstallationPath)) {
    refuse_long_path();
  }

  release_dir_list();
  start_time = dos::time_seconds();
  if (!has_backslash) std::strcat(installation_path, "\\");
  char wpnsdata_path[80] = {};
  char music_path[80] = {};
  join_text(wpnsdata_path, installation_path, "WPNSDATA\\", "");
  join_text(music_path, installation_path, "MUSIC\\", "");
  dos::set_drive(installation_path[0] - 'A');
  change_directory(installation_path);
  show_copying_screen(installation_path);
  check_children(installation_path, wpnsdata_path, source_dir);
  // The plan is known and every child can run: what it changes may be kept
  // before the first copy.
  dos::about_to_change(installation_path);

  // Copy phase.
  change_directory(wpnsdata_path);
  copy_row("gopatch.exe", wpnsdata_path, "Copying...", source_dir);
  change_directory(installation_path);
  change_directory(music_path);
  copy_row("gopatch.exe", music_path, "Copying...", source_dir);
  change_directory(installation_path);
  copy_row("gopatch.exe", installation_path, "  Copying.....", source_dir);
  poll_abort();
  if (run_mode != 1) {  // started inside the installation: the files are here already
    copy_row("gopatch.exe", installation_path, "   Copying......", source_dir);
    poll_abort();
    copy_row("sqclear.exe", installation_path, "    Copying.......", source_dir);
    poll_abort();
    copy_row("readme.txt", installation_path, "      Copying.........", source_dir);
    place_line("       Copying..........", 3, kBoxed, kCentred);
    poll_abort();
  }

  // Purge.
  clear_panel(kClearWorkArea);
  place_line("Deleting Squadrons...", 0, kBoxed, kCentred);
  console::window(5, 23, 80, 25);
  if (shell::run("sqclear.exe") < 0) fail_update_step();  // not started: nothing purged
  dos::set_break_checking(true);

  // Patch plan. Every condition is tested when its step is reached, so it
  // sees what the steps before it produced.
  const char* dir = installation_path;
  if (present("veltra3.exe") && !present("dnmstmp")) {
    change_directory(wpnsdata_path);
    apply_patch("patchwpn.rtp", wpnsdata_path, "wpns1154.dat", start_time, source_dir, 1);
    change_directory(installation_path);
  }
  if (present("veltra3.exe") && !present("dnmstmp")) {
    apply_patch("Epatch.rtp", dir, "dnmstmp", start_time, source_dir, 1);
  }
  if (present("veltra3.exe") && present("kessa.map") && !present("jmenu.def") &&
      on_disk("checkdnm.rtp", source_dir)) {
    apply_patch("checkdnm.rtp", dir, "dnmstmp", start_time, source_dir, 1);
  }
  if (present("kessa.map") || (present("Korvix.exe") && !present("jmenu.def"))) {
    apply_patch("report1.rtp", dir, "report.dat", start_time, source_dir, 1);
  } else {
    apply_patch("report0.rtp", dir, "report.dat", start_time, source_dir, 1);
  }
  if (present("veltra3.exe") && present("kessa.map")) {
    apply_patch("Ostr5B.rtp", dir, "mission8.qjc", start_time, source_dir, 1);
  }
  start_time = prompt_for_disk(installation_path, "OstrPat5.rtp", "Please insert update disk 2", 2,
                               start_time, source_dir);
  if (present("veltra3.exe") && present("kessa.map") && !present("jmenu.def") &&
      on_disk("checkdnm.rtp", source_dir)) {
    apply_patch("checkdnm.rtp", dir, "dnmstmp", start_time, source_dir, 1);
  }
  if (present("veltra3.exe") && present("kessa.map")) {
    apply_patch("OstrPat5.rtp", dir, "mission8.jxq", start_time, source_dir, 2);
  }
  if (present("veltra3.exe")) {
    change_directory(wpnsdata_path);
    apply_patch("303wpn.rtp", wpnsdata_path, "wpns0732.dat", start_time, source_dir, 2);
    dos::remove("gopatch.exe");
    change_directory(installation_path);
  }
  if (present("veltra3.exe")) {
    apply_patch("303patch.rtp", dir, "drase.bin", start_time, source_dir, 2);
  }
  if (present("Korvix.exe")) {
    apply_patch("Q102Pat.rtp", dir, "corran.qsm", start_time, source_dir, 2);
  }
  if (present("Korvix.exe") && present("kessa.map")) {
    apply_patch("OstrPat6.rtp", dir, "mission8.qxj", start_time, source_dir, 2);
  }

  // Clean-up.
  change_directory(installation_path);
  dos::remove("gopatch.exe");
  dos::remove("sqclear.exe");
  elapsed_seconds = static_cast<int32_t>(dos::time_seconds() - start_time);
  finish_update(kUpdateFinished);
}
