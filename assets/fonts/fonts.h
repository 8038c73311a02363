// The built-in bitmap fonts: 256 glyphs each, one byte a glyph row, bit 7
// the leftmost pixel. Glyphs not drawn in the tables are blank.
#pragma once

#include <cstdint>

namespace fonts {

// The drawing library's text font, 8 x 8.
extern const uint8_t kFont8x8[256][8];
// The BIOS text font for 14-line cells, 8 x 14.
extern const uint8_t kFont8x14[256][14];

}  // namespace fonts
