// Outcome screens and the two ways out of the program.
#include <cstdio>
#include <cstring>

#include "machine/console/console.h"
#include "machine/dos/dos.h"
#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "machine/machine.h"
#include "simpatch/driver/driver.h"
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

const char* product_name() {
  switch (installed_products) {
    case 1:
      return "Veltra3.0";
    case 2:
      return "Korvix";
    case 3:
      return "Veltra3.0 and Korvix";
    default:
      return "Veltra3.0 or Korvix";
  }
}

void show_elapsed_time() {
  const int16_t s = static_cast<int16_t>(elapsed_seconds & 0xFFFF);
  char text[80];
  std::snprintf(text, sizeof text, "Elapsed time of update: %d minutes, %d seconds", s / 60,
                s % 60);
  place_line(text, 12, 1, -1);
}

void finish_update(int16_t result) {
  char name[32];
  std::snprintf(name, sizeof name, "%s", product_name());

  // Without a screen (graphics never opened) there is nothing to show or answer.
  if (draw::is_open()) {
    button_colour = 1;
    text_colour = 14;
    panel_colour = 7;
    draw::set_bk_colour(7);
    hide_pointer();
    clear_panel(1);

    TextRect target;
    if (result == 1) {
      char text[80];
      place_line("Update is finished.", -3, 1, -1);
      std::snprintf(text, sizeof text, "Type '%s' at the DOS prompt", name);
      place_line(text, 0, 1, -1);
      std::snprintf(text, sizeof text, "to run %s.", name);
      place_line(text, 3, 1, -1);
      target = place_option("                Press any key to ", " Exit.", "", nullptr, 18);
      show_elapsed_time();
    } else {
      panel_colour = 7;
      draw::set_bk_colour(7);
      button_colour = 4;
      clear_panel(0);
      target = place_line("Update unsuccessful, press any key to exit.", 0, 1, -1);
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
    panel_colour = 0;
    draw::set_bk_colour(0);
    draw::close();
  }
  throw mach::ProgramExit{0};
}

void abort_update() {
  const bool screen = draw::is_open();
  if (screen) clear_panel(0);

  // The update gives the list back when it starts; never free it twice.
  if (dir_list_allocated == 1) {
    dos::mem_free(dir_list);
    dir_list = nullptr;
    dir_list_allocated = 0;
  }
  free_arrow_save();

  if (screen) {
    panel_colour = 7;
    draw::set_bk_colour(7);
    button_colour = 4;
    clear_panel(0);
    place_line("Update aborted", 0, 1, -1);
    timer::delay_ms(1000);
    draw::clear_device();
    draw::close();
  }
  console::window(5, 22, 80, 25);
  throw mach::ProgramExit{0};
}
