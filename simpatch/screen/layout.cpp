// Screen layout: the title picture and frame, the work area, text lines on
// the row grid (plain, boxed, highlighted, input field) and option rows.
#include <cstring>

#include "machine/draw/draw.h"
#include "machine/input/input.h"
#include "simpatch/screen/screen.h"

namespace {

// The standard box of a centred line, and the left edge of left-aligned text
// (x = 319 - 300).
const int16_t kStandardBox = 400;
const int16_t kLeftMargin = 300;

int16_t centre_x() {
  return static_cast<int16_t>(draw::max_x() / 2);
}
int16_t centre_y() {
  return static_cast<int16_t>(draw::max_y() / 2);
}
int16_t line_height() {
  return static_cast<int16_t>(draw::text_height("text"));
}
int16_t char_width() {
  return static_cast<int16_t>(draw::text_width(" "));
}
int16_t width_of(const char* text) {
  return static_cast<int16_t>(draw::text_width(text));
}
int16_t row_y(int16_t row) {
  return static_cast<int16_t>(centre_y() + line_height() * row);
}

void fill_bar(int colour, int left, int top, int right, int bottom) {
  draw::set_fill_style(draw::kSolidFill, colour);
  draw::bar(left, top, right, bottom);
}

}  // namespace

void clear_panel(int16_t mode) {
  if (mode == kClearWorkArea) {
    fill_bar(kBlack, 2, 125, draw::max_x() - 2, draw::max_y() - 2);
    return;
  }
  draw::clear_device();
  put_planar_image(0, 0, kLightGrey, background_picture);
  if (mode == kClearWithBorder) draw_border();
}

void draw_border() {
  draw::set_colour(kWhite);
  draw::set_line_style(draw::kSolidLine, 0, draw::kThickWidth);
  draw::rectangle(0, 0, draw::max_x(), draw::max_y());
  draw::set_line_style(draw::kSolidLine, 0, draw::kNormWidth);
  draw::set_colour(text_colour);
}

void fill_message_band() {
  int16_t h = line_height();
  fill_bar(panel_colour, 4, centre_y() - h - 5, draw::max_x() - 4, centre_y() + h + 5);
  draw::set_colour(text_colour);
  band_width = 0;
}

namespace {

TextRect button_box_rect(int16_t width, int16_t y, int16_t offset) {
  int16_t h = line_height();
  int16_t cx = static_cast<int16_t>(centre_x() + offset);
  TextRect r;
  r.left = static_cast<int16_t>(cx - width / 2);
  r.right = static_cast<int16_t>(cx + width / 2);
  r.top = static_cast<int16_t>(y - h);
  r.bottom = static_cast<int16_t>(y + h);
  return r;
}

bool stands_at(const uint64_t* stand) {
  draw::ScreenStand now = draw::screen_stand();
  return stand[0] == now.library && stand[1] == now.version && stand[2] == now.texts;
}

// The box drawn last, in the same place and colour, with nothing on the
// screen changed since: wiping its text leaves the pixels and the texts on
// screen that drawing the box again would.
bool box_still_drawn(int16_t width, int16_t y, int16_t offset) {
  return last_box.drawn == 1 && last_box.width == width && last_box.y == y &&
         last_box.offset == offset && last_box.colour == button_colour && stands_at(last_box.stand);
}

}  // namespace

TextRect draw_button_box(int16_t width, int16_t y, int16_t offset) {
  TextRect r = button_box_rect(width, y, offset);
  // The shadow is the box moved 3 down and right; only the strips of it the
  // box leaves showing are painted, the same pixels as the whole shadow under
  // the box, and half the work for a box drawn again and again.
  fill_bar(kDarkGrey, r.right + 1, r.top + 3, r.right + 3, r.bottom + 3);
  fill_bar(kDarkGrey, r.left + 3, r.bottom + 1, r.right + 3, r.bottom + 3);
  fill_bar(button_colour, r.left, r.top, r.right, r.bottom);
  draw::set_colour(text_colour);
  return r;
}

TextRect place_line(const char* text, int16_t row, int16_t boxed, int16_t column) {
  TextRect r = {0, 0, 0, 0};
  int16_t cw = char_width();
  int16_t y = row_y(row);
  int16_t w = static_cast<int16_t>(width_of(text) + cw);

  // A wide row-0 line is wiped before the next one goes there.
  if (band_width > kStandardBox && row == 0) fill_message_band();

  if (column < 0) w = (w < kStandardBox - cw) ? kStandardBox : static_cast<int16_t>(w + 2 * cw);
  if (column <= kHighlighted && w < band_width) w = band_width;
  if (row == 0) band_width = w;

  int16_t x;
  int16_t offset;
  if (column < 0) {
    draw::set_text_justify(draw::kCentreText, draw::kCentreText);
    x = centre_x();
    offset = 0;
  } else {
    draw::set_text_justify(draw::kLeftText, draw::kCentreText);
    x = static_cast<int16_t>(centre_x() - kLeftMargin + column);
    offset = static_cast<int16_t>(column + w / 2 - kLeftMargin);
  }

  const int16_t box_y = static_cast<int16_t>(y - 1);
  const bool again = boxed == kBoxed && box_still_drawn(w, box_y, offset);
  if (again) {
    // A path after a path in the search's box: only the old one is wiped.
    r = button_box_rect(w, box_y, offset);
    const TextRect& old = last_box.text;
    fill_bar(button_colour, old.left, old.top, old.right, old.bottom);
  } else if (boxed == kBoxed) {
    r = draw_button_box(w, box_y, offset);
  }
  last_box.drawn = 0;
  draw::set_colour(text_colour);

  draw::TextKind kind = draw::TextKind::Plain;
  if (boxed == kBoxed) kind = draw::TextKind::Boxed;
  if (column == kHighlighted) {
    int16_t tw = width_of(text);
    int16_t cx = centre_x();
    fill_bar(kLightGrey, cx - tw / 2, y - 4, cx + tw / 2 + 2, y + 4);
    fill_bar(text_colour, cx - tw / 2 - 1, y - 5, cx + tw / 2 + 1, y + 3);
    draw::set_colour(kBlue);
    kind = draw::TextKind::Highlighted;
  }
  if (column == kInputField) {
    place_cursor(text, row);
    kind = draw::TextKind::Field;
  }

  draw::describe_next_text(row, kind, boxed == kBoxed ? button_colour : -1);
  draw::out_text_xy(x, y, text);
  int16_t tw = width_of(text);
  if (kind == draw::TextKind::Boxed && tw > 0) {
    // The text as out_text_xy placed it, inside the box.
    int16_t th = line_height();
    int16_t left = column < 0 ? static_cast<int16_t>(x - tw / 2) : x;
    int16_t top = static_cast<int16_t>(y - th / 2);
    TextRect t = {left, top, static_cast<int16_t>(left + tw - 1),
                  static_cast<int16_t>(top + th - 1)};
    if (t.left >= r.left && t.right <= r.right && t.top >= r.top && t.bottom <= r.bottom) {
      draw::ScreenStand now = draw::screen_stand();
      last_box =
          DrawnBox{1, w, box_y, offset, button_colour, t, {now.library, now.version, now.texts}};
    }
  }
  return r;
}

TextRect place_option(const char* label, const char* button, const char* text,
                      const char* second_button, int16_t row) {
  // An absent label or button draws nothing and takes no room.
  int16_t column = (second_button == nullptr && text != nullptr) ? 100 : 0;
  if (label != nullptr) {
    place_line(label, row, kPlain, column);
    column = static_cast<int16_t>(column + width_of(label));
  }
  TextRect r = {0, 0, 0, 0};
  if (button != nullptr) r = place_line(button, row, kBoxed, column);
  if (second_button != nullptr) {
    column = kLeftMargin;
  } else if (button != nullptr) {
    column = static_cast<int16_t>(column + width_of(button));
  }
  if (text != nullptr) place_line(text, row, kPlain, column);
  if (second_button != nullptr) {
    if (text != nullptr) column = static_cast<int16_t>(column + width_of(text));
    place_line(second_button, row, kBoxed, column);
  }
  return r;
}

void place_cursor(const char* text, int16_t row) {
  cursor_y = row_y(row);
  char prefix[80];
  size_t n = std::strlen(text);
  size_t k = cursor_index < 0 ? 0 : static_cast<size_t>(cursor_index);
  if (k > n) k = n;
  if (k > sizeof prefix - 1) k = sizeof prefix - 1;
  std::memcpy(prefix, text, k);
  prefix[k] = '\0';
  cursor_x = static_cast<int16_t>(centre_x() + width_of(prefix) - width_of(text) / 2 + 4);
}

void draw_cursor(int16_t on) {
  draw::set_colour(on != 0 ? kBlue : text_colour);
  draw::line(cursor_x - 3, cursor_y + 4, cursor_x + 4, cursor_y + 4);
  draw::set_colour(text_colour);
}

int16_t blink_wait() {
  draw::set_text_justify(draw::kCentreText, draw::kCentreText);
  int16_t state;
  do {
    state = read_mouse_buttons();  // a left button still held from an earlier click
  } while (state == 1);
  int16_t phase = 1;
  while (!kbd::key_waiting() && state != 1) {
    phase = static_cast<int16_t>(!phase);
    draw_cursor(phase);
    state = read_mouse_buttons();
    timer::delay_ms(100);
  }
  draw_cursor(1);
  return state;
}
