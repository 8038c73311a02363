// Outcome screens and the two ways out of the program.
#include <cstdio>
#include <cstring>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "machine/machine.h"
#include "simpatch/driver/driver.h"
#include "simpatch/location/location.h"
#include "simpatch/screen/screen.h"

namespace {

void drop_waiting_keys() {
  while (kbd::key_waiting()) kbd::read_key();
}

void free_arrow_save() {
  dos::mem_free(arrow_save);
  arrow_save = nullptr;
}

}  // namespace

void show_elapsed_time() {
  // All 32 bits count: an update held at a prompt for hours still shows its
  // time (its low 16 bits as a signed count turned negative after 546
  // minutes).
  const int32_t s = elapsed_seconds;
  char text[80];
  std::snprintf(text, sizeof text, "Elapsed time of update: %ld minutes, %ld seconds",
                static_cast<long>(s / 60), static_cast<long>(s % 60));
  place_line(text, 12, kBoxed, kCentred);
}

void finish_update(int16_t result) {
  char name[32];
  std::snprintf(name, sizeof name, "%s", product_name());

  // Without a screen (graphics never opened) there is nothing to show or answer.
  if (draw::is_open()) {
    button_colour = kBlue;
    text_colour = kYellow;
    panel_colour = kLightGrey;
    draw::set_bk_colour(kLightGrey);
    hide_pointer();
    clear_panel(kClearWithBorder);

    TextRect target;
    if (result == kUpdateFinished) {
      char text[80];
      place_line("Update is finished.", -3, kBoxed, kCentred);
      std::snprintf(text, sizeof text, "Type '%s' at the DOS prompt", name);
      place_line(text, 0, kBoxed, kCentred);
      std::snprintf(text, sizeof text, "to run %s.", name);
      place_line(text, 3, kBoxed, kCentred);
      target = place_option("                Press any key to ", " Exit.", "", nullptr, 18);
      show_elapsed_time();
    } else {
      panel_colour = kLightGrey;
      draw::set_bk_colour(kLightGrey);
      button_colour = kRed;
      clear_panel(kClearWorkArea);
      target = place_line("Update unsuccessful, press any key to exit.", 0, kBoxed, kCentred);
    }

    drop_waiting_keys();
    point_at(target, 1);
    int16_t key = 0;
    wait_key_or_click(&key);
    hide_pointer();
  }

  console::window(5, 22, 80, 25);
  free_arrow_save();
  if (draw::is_open()) {
    draw::clear_device();
    panel_colour = kBlack;
    draw::set_bk_colour(kBlack);
    draw::close();
  }
  throw mach::ProgramExit{0};
}

void abort_update() {
  const bool screen = draw::is_open();
  if (screen) clear_panel(kClearWorkArea);

  // The update gives the list back when it starts; never free it twice.
  release_dir_list();
  free_arrow_save();

  if (screen) {
    panel_colour = kLightGrey;
    draw::set_bk_colour(kLightGrey);
    button_colour = kRed;
    clear_panel(kClearWorkArea);
    place_line("Update aborted", 0, kBoxed, kCentred);
    timer::delay_ms(1000);
    draw::clear_device();
    draw::close();
  }
  console::window(5, 22, 80, 25);
  throw mach::ProgramExit{0};
}
