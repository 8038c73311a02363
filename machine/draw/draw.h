// The graphics library for EGA 640 x 350 x 16, as the programs call it:
// open and close, palette, clear, colours, bars, rectangles, lines, text in
// the library's 8 x 8 font, image save and restore. It draws into the same
// planes that the EGA ports reach, leaving the graphics controller as it
// found it (write mode 0, bit mask FFh).
#pragma once

#include <cstdint>

namespace draw {

// Drivers, modes and result codes.
enum : int { kDetect = 0, kEga = 3 };
enum : int { kEgaLo = 0, kEgaHi = 1 };  // 640 x 200 (not offered), 640 x 350 x 16
enum : int {
  kOk = 0,
  kNotInitialised = -1,
  kNotDetected = -2,  // no screen could be had
  kInvalidMode = -10,
  kError = -11,
};

void open(int* driver, int* mode, const char* driver_path);
int result();  // the last result code; reading it resets it to kOk
const char* error_message(int code);
void close();  // back to the text screen
bool is_open();

int max_x();  // 639
int max_y();  // 349

struct Palette {
  uint8_t size;  // 16
  int8_t colours[17];
};
const Palette& default_palette();  // 00 01 02 03 04 05 14 07 38..3F
void set_all_palette(const Palette& palette);
void set_palette(int entry, int colour);  // entry 0..15 := EGA value 0..63
void set_bk_colour(int colour);           // entry 0 := default palette[colour]

void clear_device();  // the whole screen to colour 0
void set_colour(int colour);
int colour();
enum : int { kEmptyFill = 0, kSolidFill = 1 };  // other patterns fill solid
void set_fill_style(int pattern, int colour);
void bar(int left, int top, int right, int bottom);  // filled, both corners inclusive, no outline
enum : int { kSolidLine = 0, kDottedLine = 1, kCentreLine = 2, kDashedLine = 3, kUserBitLine = 4 };
enum : int { kNormWidth = 1, kThickWidth = 3 };
void set_line_style(int style, uint16_t pattern, int thickness);
void rectangle(int left, int top, int right, int bottom);
void line(int x1, int y1, int x2, int y2);

enum : int { kLeftText = 0, kCentreText = 1, kRightText = 2 };  // horizontal
enum : int { kBottomText = 0, kTopText = 2 };                   // vertical; kCentreText too
void set_text_justify(int horizontal, int vertical);
void out_text_xy(int x, int y, const char* text);  // only the glyph pixels are set
int text_width(const char* text);                  // 8 per character
int text_height(const char* text);                 // 8

uint32_t image_size(int left, int top, int right, int bottom);
void get_image(int left, int top, int right, int bottom, void* buffer);
enum : int { kCopyPut = 0, kXorPut = 1, kOrPut = 2, kAndPut = 3, kNotPut = 4 };
void put_image(int left, int top, const void* buffer, int op);

// For the transcript (and people who cannot see the screen): what the next
// out_text_xy draws is, in the program's terms. The library keeps the texts on
// screen in drawing order and forgets a text when something is drawn over it.
enum class TextKind { Plain, Boxed, Highlighted, Field };
void describe_next_text(int row, TextKind kind, int box_colour);

// Where the screen stands: equal stands mean nothing has changed its
// memory, its palette or its texts in between (on this machine), so a
// program may redraw only what it changes itself.
struct ScreenStand {
  uint64_t library = 0;  // which machine's screen
  uint64_t version = 0;  // bumped by every change of memory or palette
  uint64_t texts = 0;    // bumped by every change of the texts on screen
  bool operator==(const ScreenStand&) const = default;
};
ScreenStand screen_stand();

}  // namespace draw
