// The mouse driver interface, the pointer (the driver's, or an arrow we draw
// ourselves when there is no mouse), waits for a key or click, keyboard
// stepping between buttons, the proceed/quit prompt and the beep.
#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "machine/input/keys.h"
#include "simpatch/screen/screen.h"
#include "simpatch/shared/shared.h"

namespace {

enum : uint16_t {
  kReset = 0,
  kShow = 1,
  kHide = 2,
  kStatus = 3,
  kMove = 4,
  kRangeX = 7,
  kRangeY = 8,
  kShape = 9,
};

// Runs one driver service and hands back the registers as the driver left them, so callers pick
// bx, cx or dx for their answer. The shape table travels as a pointer of its own, and dx stays 0
// for that service.
mouse::Regs mouse_call(uint16_t service, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
                       const uint16_t* shape = nullptr) {
  mouse::Regs regs;
  regs.ax = service;
  regs.bx = bx;
  regs.cx = cx;
  regs.dx = dx;
  regs.shape = shape;
  mouse::int33(regs);
  return regs;
}

using namespace kbd::keys;

// Reads until the queue is empty, so both codes of an extended key go: the 0 and the scan code
// after it.
void drop_waiting_keys() {
  while (kbd::key_waiting()) kbd::read_key();
}

}  // namespace

// --- mouse interface ------------------------------------------------------------

void init_mouse() {
  // Without a driver the registers come back unchanged, so ax stays 0.
  mouse::Regs regs = mouse_call(kReset);
  // A driver answers the reset with 0xFFFF, stored here as -1. This must be set before
  // load_mouse_shape, which does nothing while it is 0.
  mouse_present = static_cast<int16_t>(regs.ax);
  load_mouse_shape(mouse_pointer_shape);
}

void limit_mouse() {
  if (mouse_present == 0) return;
  mouse_call(kRangeX, 0, 0, 1280);
  mouse_call(kRangeY, 0, 0, 960);
}

void show_mouse() {
  if (mouse_present != 0) mouse_call(kShow);
}

void hide_mouse() {
  if (mouse_present != 0) mouse_call(kHide);
}

void move_mouse(int16_t x, int16_t y) {
  if (mouse_present != 0) mouse_call(kMove, 0, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
}

int16_t read_mouse_buttons() {
  if (mouse_present == 0) return 0;
  return static_cast<int16_t>(mouse_call(kStatus).bx);
}

int16_t read_mouse_x() {
  if (mouse_present == 0) return 0;
  return static_cast<int16_t>(mouse_call(kStatus).cx);
}

int16_t read_mouse_y() {
  if (mouse_present == 0) return 0;
  return static_cast<int16_t>(mouse_call(kStatus).dx);
}

void load_mouse_shape(const uint16_t* table) {
  // The first two words go in bx and cx as the hot spot; the masks start at the third word.
  if (mouse_present != 0) mouse_call(kShape, table[0], table[1], 0, table + 2);
}

// --- pointer ----------------------------------------------------------------------

void point_at(TextRect r, int16_t move) {
  // The centre of (200, 200, 280, 216) is (240, 208). Without a mouse this is also the position
  // pointer_in_rect tests.
  pointer_x = static_cast<int16_t>((r.left + r.right) / 2);
  pointer_y = static_cast<int16_t>((r.top + r.bottom) / 2);
  if (mouse_present != 0) {
    // With any other move value the mouse stays where the user left it, though pointer_x and
    // pointer_y still change.
    if (move == 1) move_mouse(pointer_x, pointer_y);
    show_mouse();
    pointer_shown = 1;
    return;
  }
  // The background is saved before the arrow is drawn, or hide_pointer would put the arrow itself
  // back. With no buffer pointer_shown stays 0 and the arrow remains on the screen.
  if (arrow_save != nullptr) {
    draw::get_image(pointer_x, pointer_y, pointer_x + 11, pointer_y + 16, arrow_save);
    pointer_shown = 1;
  }
  put_planar_image(static_cast<uint16_t>(pointer_x), static_cast<uint16_t>(pointer_y), 0,
                   arrow_picture);
}

// Only a pointer that point_at showed is taken away. A second hide would
// otherwise push the mouse driver's counter below zero, so the next point_at
// could not show the pointer, or put a stale (or never saved) rectangle back
// over the screen where the arrow no longer is.
void hide_pointer() {
  if (pointer_shown == 0) return;
  pointer_shown = 0;
  if (mouse_present != 0) {
    hide_mouse();
    return;
  }
  // The picture returns to pointer_x, pointer_y, so these must not change between point_at and
  // this call.
  if (arrow_save != nullptr) draw::put_image(pointer_x, pointer_y, arrow_save, draw::kCopyPut);
}

int16_t pointer_in_rect(TextRect r, int16_t click) {
  int16_t x = pointer_x;
  int16_t y = pointer_y;
  if (mouse_present != 0) {
    x = read_mouse_x();
    y = read_mouse_y();
  }
  return (r.left < x && x < r.right && r.top < y && y < r.bottom && click == 1) ? 1 : 0;
}

// Returns the button state, with *key set to 1 for a button or to the code read for a key. A key
// arriving while the right button is down ends the wait but stays in the queue. For an extended
// key *key is 0 and the caller must read the scan code.
int16_t wait_key_or_click(int16_t* key) {
  int16_t state = 1;
  while (state == 1) state = read_mouse_buttons();  // the previous click must end first
  while (!kbd::key_waiting() && state != 1) {
    timer::delay_ms(50);
    state = read_mouse_buttons();
  }
  if (state != 0) {
    *key = 1;
  } else {
    *key = static_cast<int16_t>(kbd::read_key());
  }
  return state;
}

// Never waits, and takes at most one key code per call, so an extended key uses up two calls.
int16_t poll_escape(TextRect r) {
  int16_t state = read_mouse_buttons();
  if (state == 1) return pointer_in_rect(r, 1);
  if (kbd::key_waiting()) {
    int code = kbd::read_key();
    if (code == kKeyEsc) return 1;
    if (code == kKeyEnter) return pointer_in_rect(r, 1);
  }
  return 0;
}

int16_t step_selection(int16_t current, int16_t direction, int16_t count, TextRect r1, TextRect r2,
                       TextRect r3, TextRect r4, TextRect r5) {
  // Unsigned, so -1 becomes 65535 and lies above the count: it does not step forward.
  uint16_t cur = static_cast<uint16_t>(current);
  uint16_t n = static_cast<uint16_t>(count);
  if (direction == 0) {
    if (cur > 1) {
      cur = static_cast<uint16_t>(cur - 1);
    } else if (cur == 1) {
      cur = n;
    }
  } else if (direction == 1) {
    if (cur < n) {
      cur = static_cast<uint16_t>(cur + 1);
    } else if (cur == n) {
      cur = 1;
    }
  }
  const TextRect rects[5] = {r1, r2, r3, r4, r5};
  // An index without a rectangle is still returned, but the pointer is neither moved nor shown.
  if (cur >= 1 && cur <= 5) point_at(rects[cur - 1], 1);
  return static_cast<int16_t>(cur);
}

// Returns 0 for first and 1 for third; quit goes to abort_update. With count 2, Tab alternates
// between first and quit.
int16_t choose_of_two(TextRect first, TextRect quit, TextRect third, int16_t count) {
  int16_t selection = 1;
  point_at(first, 1);
  for (;;) {
    // Also clears a key that the last wait left unread because a button was down.
    drop_waiting_keys();
    int16_t key = 0;
    int16_t state = wait_key_or_click(&key);
    // The old arrow must go before step_selection or point_at overwrites its position. The
    // coordinates themselves survive, so the hit tests below still work.
    hide_pointer();
    if (key == kKeyTab) {
      selection = step_selection(selection, 1, count, first, quit, third, quit, quit);
      continue;
    }
    if (key == 0) {
      // Key 0 comes only from the keyboard, since a button gives 1, so the scan code is next in
      // the queue.
      int scan = kbd::read_key();
      if (scan == kScanUp || scan == kScanRight || scan == kScanShiftTab) {
        selection = step_selection(selection, 0, count, first, quit, third, quit, quit);
      } else if (scan == kScanDown || scan == kScanLeft) {
        selection = step_selection(selection, 1, count, first, quit, third, quit, quit);
      } else {
        point_at(first, 0);
      }
      continue;
    }
    // Enter is judged by where the pointer is, not by selection; a click counts only when state is
    // 1.
    auto chosen = [&](TextRect r) {
      return pointer_in_rect(r, state) == 1 || (key == kKeyEnter && pointer_in_rect(r, 1) == 1);
    };
    if (chosen(quit)) abort_update();
    if (chosen(first)) return 0;
    if (chosen(third)) return 1;
    point_at(first, 0);
  }
}

void beep() {
  speaker::sound(440);
  timer::delay_ms(500);
  speaker::nosound();
}
