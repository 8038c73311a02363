/*
 * Draws lines, bars, text and images into the EGA adapter of the current machine, and keeps beside
 * the pixels a list of the texts on screen. The free functions hold no drawing state of their own:
 * each fetches the machine's Library::State, where colour, styles, palette, last result and text
 * list stay between calls. A text goes into the list as it is drawn and comes off when a bar,
 * another text or a spoiling image lands on it, or when the screen is opened, cleared or closed.
 * Changes to the list bump text_changes, which screen_stand reports with the adapter's version so
 * that a caller can tell whether anything moved.
 */
#include "machine/draw/library.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "assets/fonts/fonts.h"
#include "machine/draw/library_state.h"
#include "machine/ega/adapter.h"
#include "machine/machine.h"

namespace draw {

namespace {

// Indexed by colour number. The array has 17 places but size is 16, so set_all_palette never loads
// the last one.
constexpr Palette kDefaultPalette = {16,
                                     {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39,
                                      0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x00}};

constexpr int kImageHeader = 4;  // width, height: 16-bit little-endian each

// Looked up anew on each call, so drawing follows whichever machine is current; nothing here may
// keep the reference across a change of machine.
Library::State& lib() {
  return mach::Machine::current().draw().state();
}
ega::Adapter& adapter() {
  return mach::Machine::current().ega();
}

// An empty text counts as one pixel wide, so that what covers its place
// covers it.
bool overlaps(const ScreenText& t, int left, int top, int right, int bottom) {
  // Both ranges are inclusive: a text at x 10 and 16 wide covers 10 to 25, so an area starting at
  // 26 leaves it alone.
  const int width = std::max(t.width, 1);
  return t.x <= right && t.x + width - 1 >= left && t.y <= bottom && t.y + t.height - 1 >= top;
}

// Whether a text still shows as drawn: every glyph pixel in its colour and
// something else around them.
bool intact(const ScreenText& t) {
  // Reads the pixels back, so it must run after the drawing it judges. An empty text has no pixels
  // to show and comes out as not intact.
  const ega::Adapter& a = mach::Machine::current().ega();
  bool contrast = false;
  for (size_t i = 0; i < t.text.size(); ++i) {
    const uint8_t* glyph = fonts::kFont8x8[static_cast<uint8_t>(t.text[i])];
    for (int row = 0; row < 8; ++row) {
      for (int col = 0; col < 8; ++col) {
        const int x = t.x + 8 * static_cast<int>(i) + col;
        const int y = t.y + row;
        // Pixels off the screen count neither for nor against the text, so one cut off by an edge
        // can still be intact.
        if (x < 0 || y < 0 || x >= ega::Adapter::kWidth || y >= ega::Adapter::kHeight) continue;
        const bool ink = glyph[row] & (0x80 >> col);
        const bool same = a.pixel(x, y) == t.colour;
        if (ink && !same) return false;
        // Without this test a solid block in the text's own colour would pass, since each glyph
        // pixel would still match.
        if (!ink && !same) contrast = true;
      }
    }
  }
  return contrast;
}

void order(int& a, int& b) {
  if (a > b) std::swap(a, b);
}

// Takes the corners in either order; they are sorted in local copies, so the caller's values stay
// as they were.
void fill_rect(int left, int top, int right, int bottom, uint8_t colour) {
  order(left, right);
  order(top, bottom);
  adapter().fill_rect(left, top, right, bottom, colour);
}

// Sixteen pixels of on and off, read from the top bit down: 0xCCCC is two on, two off; 0xF0F0 four
// on, four off; 0xFC78 six on, three off, four on, three off. The user's pattern counts only under
// kUserBitLine.
uint16_t line_pattern(const Library::State& s) {
  switch (s.line_style) {
    case kDottedLine:
      return 0xCCCC;
    case kCentreLine:
      return 0xFC78;
    case kDashedLine:
      return 0xF0F0;
    case kUserBitLine:
      return s.user_pattern;
    default:
      return 0xFFFF;
  }
}

// A line from point to point in the drawing colour, line style and
// thickness. A thick line is three pixels across, centred on the nominal
// line: widened vertically when it runs mostly across, else horizontally.
void draw_line(int x1, int y1, int x2, int y2) {
  Library::State& s = lib();
  ega::Adapter& a = adapter();
  const uint8_t colour = static_cast<uint8_t>(s.colour);
  const uint16_t pattern = line_pattern(s);
  const int dx = std::abs(x2 - x1);
  const int dy = std::abs(y2 - y1);
  const bool across = dx >= dy;
  const int half = s.thickness == kThickWidth ? 1 : 0;
  const int sx = x1 < x2 ? 1 : -1;
  const int sy = y1 < y2 ? 1 : -1;
  // Whole-number error stepping, good for all directions. From (0,0) to (3,1), dx is 3, dy is 1
  // and err starts at 2; the points are (0,0), (1,0), (2,1), (3,1).
  int err = dx - dy;
  int x = x1;
  int y = y1;
  for (int i = 0;; ++i) {
    // The pattern is counted in steps from the line's first point, so it starts afresh with each
    // line and each side of a styled rectangle.
    if (pattern & (0x8000 >> (i & 15))) {
      for (int k = -half; k <= half; ++k) {
        if (across) {
          a.set_pixel(x, y + k, colour);
        } else {
          a.set_pixel(x + k, y, colour);
        }
      }
    }
    // Tested after the plotting, so the end point is drawn too and a line of no length still gives
    // one point.
    if (x == x2 && y == y2) break;
    // Both tests below use this one value, taken before err changes; that lets a single step move
    // in x and y together.
    const int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 < dx) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace

Library::Library() : state_(std::make_unique<State>()) {
  // Shared by all libraries in the process and atomic, so no two get the same serial. The first is
  // 1, which keeps a default ScreenStand, with library 0, from matching a real screen.
  static std::atomic<uint64_t> made{0};
  state_->palette = kDefaultPalette;
  state_->serial = ++made;
}
Library::~Library() = default;

const std::vector<ScreenText>& Library::screen_texts() const {
  return state_->texts;
}
bool Library::is_open() const {
  return state_->open;
}

// Removes whole records, however small the overlap, and touches no pixels. The count goes up only
// when a text was really removed, so drawing on an empty area does not look like a change of
// texts.
void Library::forget_texts(int left, int top, int right, int bottom) {
  order(left, right);
  order(top, bottom);
  auto& texts = state_->texts;
  if (std::erase_if(texts,
                    [&](const ScreenText& t) { return overlaps(t, left, top, right, bottom); }))
    ++state_->text_changes;
}

// Moves only the records; the pixels are not touched here. A text whose top row leaves the screen
// is dropped even if lower rows remain: one at y 5 scrolled by 8 lands at -3 and goes.
void Library::scroll_texts(int lines) {
  auto& texts = state_->texts;
  for (ScreenText& t : texts) t.y -= lines;
  ++state_->text_changes;
  std::erase_if(texts, [](const ScreenText& t) { return t.y < 0; });
}

// The calls the programs make.

void open(int* driver, int* mode, const char* /*driver_path*/) {
  // The request is checked in full before anything is set, so a failed open leaves the screen and
  // drawing state as they were and only reports its code, in the result and in *driver. A null
  // driver counts as kDetect.
  mach::Machine& m = mach::Machine::current();
  Library::State& s = m.draw().state();
  int requested = driver ? *driver : kDetect;
  int requested_mode = mode ? *mode : kEgaHi;
  // Detection overrides the caller's mode as well, so whatever *mode held is ignored.
  if (requested == kDetect) {
    requested = kEga;
    requested_mode = kEgaHi;
  }
  int code = kOk;
  if (requested != kEga) {
    code = kNotDetected;
  } else if (requested_mode != kEgaHi) {
    // The front end is asked for a screen only when none is open; opening again skips that but
    // still resets the mode, palette and texts below.
    code = kInvalidMode;
  } else if (!s.open) {
    std::string error;
    if (m.frontend() == nullptr || !m.frontend()->open_screen(error)) code = kNotDetected;
  }
  if (code != kOk) {
    s.result = code;
    if (driver) *driver = code;
    return;
  }
  if (driver) *driver = kEga;
  if (mode) *mode = kEgaHi;
  m.ega().set_mode();
  m.video_mode_set();
  s.reset_drawing();
  s.palette = kDefaultPalette;
  s.texts.clear();
  ++s.text_changes;
  s.open = true;
  s.result = kOk;
}

// An error stays until it is read here or a later open succeeds; other calls that go well do not
// clear it.
int result() {
  Library::State& s = lib();
  int code = s.result;
  s.result = kOk;
  return code;
}

// Returns string literals, which the caller must not free, and leaves the stored result alone.
const char* error_message(int code) {
  switch (code) {
    case kOk:
      return "No error";
    case kNotInitialised:
      return "Graphics not initialised";
    case kNotDetected:
      return "Graphics hardware not detected";
    case kInvalidMode:
      return "Invalid mode for the selected driver";
    case kError:
      return "Graphics error";
    default:
      return "Unknown graphics error";
  }
}

void close() {
  mach::Machine& m = mach::Machine::current();
  Library::State& s = m.draw().state();
  // A second close, or one with no open before it, does nothing, so the front end is not told
  // twice.
  if (!s.open) return;
  s.open = false;
  s.texts.clear();
  ++s.text_changes;
  // A description still waiting for its text must not outlive the screen it was meant for.
  s.pending = false;
  if (m.frontend()) m.frontend()->close_screen();
  m.video_mode_set();
}

bool is_open() {
  return lib().open;
}

int max_x() {
  return ega::Adapter::kWidth - 1;
}
int max_y() {
  return ega::Adapter::kHeight - 1;
}

const Palette& default_palette() {
  return kDefaultPalette;
}

void set_all_palette(const Palette& palette) {
  Library::State& s = lib();
  ega::Adapter& a = adapter();
  // Held to the 16 registers whatever size the caller's palette claims.
  const int size = std::min<int>(palette.size, 16);
  for (int i = 0; i < size; ++i) {
    const int value = palette.colours[i];
    if (value == -1) continue;  // -1 keeps the entry
    if (value < 0 || value > 63) {
      // A bad value skips just its own entry: the rest are still set, and the error shows in
      // result().
      s.result = kError;
      continue;
    }
    a.set_palette_register(i, static_cast<uint8_t>(value));
    s.palette.colours[i] = static_cast<int8_t>(value);
  }
}

void set_palette(int entry, int colour) {
  Library::State& s = lib();
  // Checked before both writes, so that the register and the library's copy of the palette change
  // together or not at all.
  if (entry < 0 || entry > 15 || colour < 0 || colour > 63) {
    s.result = kError;
    return;
  }
  adapter().set_palette_register(entry, static_cast<uint8_t>(colour));
  s.palette.colours[entry] = static_cast<int8_t>(colour);
}

void set_bk_colour(int colour) {
  Library::State& s = lib();
  if (colour < 0 || colour > 15) {
    s.result = kError;
    return;
  }
  // Taken from the default palette, not the current one: colour 6 gives 0x14 even after entry 6
  // was changed. No pixel is rewritten; what is drawn in colour 0 simply shows differently.
  const int8_t value = kDefaultPalette.colours[colour];
  adapter().set_palette_register(0, static_cast<uint8_t>(value));
  s.palette.colours[0] = value;
}

void clear_device() {
  adapter().fill(0);
  lib().texts.clear();
  ++lib().text_changes;
}

void set_colour(int colour) {
  // Wraps instead of failing: 17 becomes 1.
  lib().colour = colour & 15;
}
int colour() {
  return lib().colour;
}

void set_fill_style(int pattern, int colour) {
  Library::State& s = lib();
  if (pattern < 0 || pattern > 12) {
    s.result = kError;
    return;
  }
  s.fill_pattern = pattern;
  s.fill_colour = colour & 15;
}

void bar(int left, int top, int right, int bottom) {
  Library::State& s = lib();
  // An empty fill paints colour 0 rather than leaving the area alone, so the texts under it are
  // forgotten in either case.
  const uint8_t colour = s.fill_pattern == kEmptyFill ? 0 : static_cast<uint8_t>(s.fill_colour);
  fill_rect(left, top, right, bottom, colour);
  mach::Machine::current().draw().forget_texts(left, top, right, bottom);
}

void set_line_style(int style, uint16_t pattern, int thickness) {
  Library::State& s = lib();
  // All arguments are checked before any is stored, so a refused call keeps the earlier style,
  // pattern and thickness.
  if (style < kSolidLine || style > kUserBitLine ||
      (thickness != kNormWidth && thickness != kThickWidth)) {
    s.result = kError;
    return;
  }
  s.line_style = style;
  s.user_pattern = pattern;
  s.thickness = thickness;
}

void rectangle(int left, int top, int right, int bottom) {
  Library::State& s = lib();
  if (s.line_style == kSolidLine) {
    // Solid sides as bars, so that thick corners are filled.
    const int half = s.thickness == kThickWidth ? 1 : 0;
    // Sorted before the sides are widened by half; with left 20 and right 10 a thick top side
    // would otherwise run from 19 to 11 instead of 9 to 21.
    order(left, right);
    order(top, bottom);
    const uint8_t c = static_cast<uint8_t>(s.colour);
    fill_rect(left - half, top - half, right + half, top + half, c);
    fill_rect(left - half, bottom - half, right + half, bottom + half, c);
    fill_rect(left - half, top - half, left + half, bottom + half, c);
    fill_rect(right - half, top - half, right + half, bottom + half, c);
    return;
  }
  // The sides run round the frame, each starting where the last ended, so the corners belong to
  // two sides.
  draw_line(left, top, right, top);
  draw_line(right, top, right, bottom);
  draw_line(right, bottom, left, bottom);
  draw_line(left, bottom, left, top);
}

void line(int x1, int y1, int x2, int y2) {
  draw_line(x1, y1, x2, y2);
}

void set_text_justify(int horizontal, int vertical) {
  Library::State& s = lib();
  if (horizontal < kLeftText || horizontal > kRightText || vertical < kBottomText ||
      vertical > kTopText) {
    s.result = kError;
    return;
  }
  s.horizontal = horizontal;
  s.vertical = vertical;
}

void out_text_xy(int x, int y, const char* text) {
  Library::State& s = lib();
  const bool described = s.pending;
  // Used up before the null check, so a null or blank text also consumes the description and it
  // cannot stick to a later one.
  s.pending = false;
  if (text == nullptr) return;
  const int width = text_width(text);
  const int height = text_height(text);
  int left = x;
  // The + 1 in the right and bottom cases makes the given point the text's last pixel: two
  // characters set right at x 100 cover 85 to 100, while centred they cover 92 to 107.
  if (s.horizontal == kCentreText) left = x - width / 2;
  if (s.horizontal == kRightText) left = x - width + 1;
  int top = y;
  if (s.vertical == kCentreText) top = y - height / 2;
  if (s.vertical == kBottomText) top = y - height + 1;

  ega::Adapter& a = adapter();
  const uint8_t colour = static_cast<uint8_t>(s.colour);
  bool ink = false;
  // A row of the whole text at a time: one pass over the planes per row.
  const int length = static_cast<int>(std::strlen(text));
  // Long texts go in runs of 80 characters, 640 pixels or one screen width, which is what the bits
  // buffer holds.
  for (int from = 0; from < length; from += 80) {
    const int count = std::min(80, length - from);
    for (int row = 0; row < 8; ++row) {
      uint8_t bits[80];
      uint8_t any = 0;
      for (int i = 0; i < count; ++i) {
        bits[i] = fonts::kFont8x8[static_cast<uint8_t>(text[from + i])][row];
        any |= bits[i];
      }
      if (any == 0) continue;
      ink = true;
      a.set_pixels(left + 8 * from, top + row, bits, count, colour);
    }
  }
  // Blank texts draw nothing and leave the texts on screen alone, unless
  // they stand for a box or an input field, which are there even when empty.
  const bool shown_empty = described && s.pending_kind != TextKind::Plain;
  if (!ink && !shown_empty) return;
  Library& library = mach::Machine::current().draw();
  // Must come before the new record is added, or the text would remove itself. An empty box or
  // field claims a width of one pixel, as overlaps counts it.
  library.forget_texts(left, top, left + std::max(width, 1) - 1, top + height - 1);
  ScreenText t;
  t.text = text;
  t.x = left;
  t.y = top;
  t.width = width;
  t.height = height;
  t.colour = s.colour;
  if (described) {
    t.described = true;
    t.row = s.pending_row;
    t.kind = s.pending_kind;
    t.box_colour = s.pending_box_colour;
  }
  s.texts.push_back(std::move(t));
  ++s.text_changes;
}

int text_width(const char* text) {
  // Counts bytes, with no special case for control characters or line ends; a null text is 0 wide.
  return text ? 8 * static_cast<int>(std::strlen(text)) : 0;
}
ScreenStand screen_stand() {
  const Library::State& s = lib();
  return {s.serial, adapter().version(), s.text_changes};
}

int text_height(const char* /*text*/) {
  return 8;
}

uint32_t image_size(int left, int top, int right, int bottom) {
  order(left, right);
  order(top, bottom);
  const uint32_t width = static_cast<uint32_t>(right - left + 1);
  const uint32_t height = static_cast<uint32_t>(bottom - top + 1);
  // An odd width rounds up to a whole byte: 9 by 3 pixels take 4 + 3 * 5 = 19 bytes. The full
  // screen takes 112004, more than 16 bits can hold.
  return kImageHeader + height * ((width + 1) / 2);
}

// Image format: width and height (16-bit little-endian), then the rows top
// to bottom, two pixels a byte (the left one in the high nibble), each row
// starting on a new byte.
void get_image(int left, int top, int right, int bottom, void* buffer) {
  order(left, right);
  order(top, bottom);
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  auto* out = static_cast<uint8_t*>(buffer);
  out[0] = static_cast<uint8_t>(width & 0xFF);
  out[1] = static_cast<uint8_t>(width >> 8);
  out[2] = static_cast<uint8_t>(height & 0xFF);
  out[3] = static_cast<uint8_t>(height >> 8);
  uint8_t* p = out + kImageHeader;
  const ega::Adapter& a = adapter();
  const int row_bytes = (width + 1) / 2;
  for (int y = 0; y < height; ++y) {
    // Pixels are ORed in below, so the row has to start at zero; this also clears the spare low
    // nibble of an odd width. Pixels 1, 2, 3 become 0x12 0x30.
    std::memset(p, 0, row_bytes);
    for (int x = 0; x < width; ++x) {
      const uint8_t v = a.pixel(left + x, top + y);
      p[x / 2] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
    }
    p += row_bytes;
  }
}

void put_image(int left, int top, const void* buffer, int op) {
  const auto* in = static_cast<const uint8_t*>(buffer);
  // The size comes from the buffer itself, so it must hold an image laid out as get_image writes
  // it.
  const int width = in[0] | (in[1] << 8);
  const int height = in[2] | (in[3] << 8);
  if (width == 0 || height == 0) return;
  const uint8_t* p = in + kImageHeader;
  ega::Adapter& a = adapter();
  const int row_bytes = (width + 1) / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t v = (x & 1) ? (p[x / 2] & 0x0F) : (p[x / 2] >> 4);
      const int sx = left + x;
      const int sy = top + y;
      // Only the drawing is skipped; the place in the row still follows x, so an image partly off
      // the screen keeps its shape.
      if (sx < 0 || sy < 0 || sx >= ega::Adapter::kWidth || sy >= ega::Adapter::kHeight) continue;
      const uint8_t old = a.pixel(sx, sy);
      uint8_t value = v;
      switch (op) {
        case kXorPut:
          // Putting the same image twice this way brings the old pixels back.
          value = old ^ v;
          break;
        case kOrPut:
          value = old | v;
          break;
        case kAndPut:
          value = old & v;
          break;
        case kNotPut:
          // Inverts the image, not the screen, and keeps to four bits: 5 becomes 10.
          value = static_cast<uint8_t>(~v & 0x0F);
          break;
        default:
          break;
      }
      a.set_pixel(sx, sy, value);
    }
    p += row_bytes;
  }
  // A put that leaves a text readable (such as putting back what was under
  // the drawn pointer) keeps it; one that spoils it forgets it.
  auto& texts = lib().texts;
  // Runs once all pixels are in place, because intact judges the finished screen.
  if (std::erase_if(texts, [&](const ScreenText& t) {
        return overlaps(t, left, top, left + width - 1, top + height - 1) && !intact(t);
      }))
    ++lib().text_changes;
}

// Holds one description only: a second call before the next out_text_xy replaces the first.
void describe_next_text(int row, TextKind kind, int box_colour) {
  Library::State& s = lib();
  s.pending = true;
  s.pending_row = row;
  s.pending_kind = kind;
  s.pending_box_colour = box_colour;
}

}  // namespace draw
