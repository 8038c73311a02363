// Console text: the C library's text window and DOS output through the BIOS.
// While the graphics screen is open text is drawn into the planes in 8 x 14
// cells at the BIOS cursor (colour 7 glyphs on colour-0 boxes, as the BIOS
// teletype does in mode 10h); otherwise it goes to the text screen.
#pragma once

namespace console {

// window(left, top, right, bottom), 1-based, absolute; invalid values are
// ignored. Homes the BIOS cursor to the window's top-left.
void window(int left, int top, int right, int bottom);
// printf to stdout: through DOS to the BIOS teletype at the BIOS cursor
// ('\n' as CR LF; CR and wrapping to column 1; past row 25 the whole screen
// scrolls).
void print(const char* text);
void printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace console
