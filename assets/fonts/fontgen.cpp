// Turns the glyph tables into C++ data.
//
//   fontgen OUT.cpp NAME HEIGHT TABLE [--psf FONT.psf ...] [NAME HEIGHT TABLE ...]
//
// A table holds glyphs, each a heading line ": HH [any note]" (HH the code in
// hex) followed by HEIGHT rows of eight characters, '#' for a set pixel and
// '.' for a clear one. Lines starting with '%' are comments; blank lines are
// ignored. Glyphs a table leaves out are blank; with --psf they come from
// console fonts (PSF 1 or 2, eight pixels wide, HEIGHT rows, with their
// Unicode tables), each code page 437 code by its Unicode character from the
// first font that has a glyph of that character's own (the first character
// its table gives the glyph: a glyph lent to further characters stands in
// for them), and every code then must have its glyph: 00h, 20h and FFh are
// the blank ones.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Font {
  std::string name;
  int height = 0;
  std::vector<std::array<uint8_t, 32>> glyphs = std::vector<std::array<uint8_t, 32>>(256);
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
  std::cerr << where << ": " << what << "\n";
  std::exit(1);
}

Font read_table(const std::string& name, int height, const std::string& path,
                std::vector<bool>& seen) {
  Font font;
  font.name = name;
  font.height = height;
  std::ifstream in(path);
  if (!in) fail(path, "cannot be read");
  seen.assign(256, false);
  std::string line;
  int line_no = 0;
  int code = -1;
  int rows = 0;
  auto where = [&] { return path + ":" + std::to_string(line_no); };
  while (std::getline(in, line)) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '%') continue;
    if (line[0] == ':') {
      if (code >= 0 && rows != height) fail(where(), "the glyph before has too few rows");
      std::istringstream heading(line.substr(1));
      std::string hex;
      heading >> hex;
      char* end = nullptr;
      long value = std::strtol(hex.c_str(), &end, 16);
      if (hex.empty() || *end != '\0' || value < 0 || value > 255) fail(where(), "bad glyph code");
      code = static_cast<int>(value);
      if (seen[code]) fail(where(), "glyph " + hex + " given twice");
      seen[code] = true;
      rows = 0;
      continue;
    }
    if (code < 0) fail(where(), "a row before the first glyph heading");
    if (rows >= height) fail(where(), "too many rows");
    if (line.size() != 8) fail(where(), "a row must have eight pixels");
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i) {
      if (line[i] == '#') {
        bits |= static_cast<uint8_t>(0x80 >> i);
      } else if (line[i] != '.') {
        fail(where(), "pixels are '#' or '.'");
      }
    }
    font.glyphs[code][rows++] = bits;
  }
  if (code >= 0 && rows != height) fail(where(), "the last glyph has too few rows");
  return font;
}

// The Unicode characters of code page 437, by code.
constexpr uint16_t kCp437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

// The glyphs of a console font by their own Unicode characters (the first
// character the table gives each glyph; sequences are passed over).
std::map<uint32_t, std::vector<uint8_t>> read_psf(int height, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(path, "cannot be read");
  std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    return at + 4 <= d.size() ? uint32_t{d[at]} | uint32_t{d[at + 1]} << 8 |
                                    uint32_t{d[at + 2]} << 16 | uint32_t{d[at + 3]} << 24
                              : 0;
  };
  size_t glyphs = 0, size = 0, start = 0;
  bool utf8 = false;
  if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
    if (!(d[2] & 2)) fail(path, "the font has no Unicode table");
    glyphs = (d[2] & 1) ? 512 : 256;
    size = d[3];
    start = 4;
  } else if (d.size() >= 32 && u32(0) == 0x864AB572u) {
    if (!(u32(12) & 1)) fail(path, "the font has no Unicode table");
    start = u32(8);
    glyphs = u32(16);
    size = u32(20);
    if (u32(28) != 8) fail(path, "the font is not eight pixels wide");
    utf8 = true;
  } else {
    fail(path, "not a PSF font");
  }
  if (size != static_cast<size_t>(height))
    fail(path, "the font is not " + std::to_string(height) + " rows high");
  size_t at = start + glyphs * size;
  if (at > d.size()) fail(path, "the font is cut short");
  std::map<uint32_t, std::vector<uint8_t>> by_char;
  for (size_t g = 0; g < glyphs && at < d.size(); ++g) {
    bool in_sequence = false;
    bool first = true;
    for (;;) {
      uint32_t c = 0;
      if (!utf8) {
        if (at + 2 > d.size()) fail(path, "the Unicode table is cut short");
        c = d[at] | d[at + 1] << 8;
        at += 2;
        if (c == 0xFFFF) break;
        if (c == 0xFFFE) {
          in_sequence = true;
          continue;
        }
      } else {
        if (at >= d.size()) fail(path, "the Unicode table is cut short");
        uint8_t b = d[at++];
        if (b == 0xFF) break;
        if (b == 0xFE) {
          in_sequence = true;
          continue;
        }
        int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        c = more == 0 ? b : b & (0x3F >> more);
        for (int i = 0; i < more && at < d.size(); ++i) c = c << 6 | (d[at++] & 0x3F);
      }
      if (first && !in_sequence && !by_char.count(c)) {
        const uint8_t* rows = &d[start + g * size];
        by_char[c] = std::vector<uint8_t>(rows, rows + size);
      }
      first = false;
    }
  }
  return by_char;
}

// The glyphs the table left out, from the console fonts.
void fill_from_psf(Font& font, const std::vector<bool>& drawn,
                   const std::vector<std::string>& paths) {
  std::vector<std::map<uint32_t, std::vector<uint8_t>>> fonts;
  for (const std::string& path : paths) fonts.push_back(read_psf(font.height, path));
  std::string missing;
  for (int code = 0; code < 256; ++code) {
    if (drawn[code] || code == 0x00 || code == 0x20 || code == 0xFF) continue;
    bool found = false;
    for (const auto& by_char : fonts) {
      auto glyph = by_char.find(kCp437[code]);
      if (glyph == by_char.end()) continue;
      std::copy(glyph->second.begin(), glyph->second.end(), font.glyphs[code].begin());
      found = true;
      break;
    }
    if (!found) {
      char hex[8];
      std::snprintf(hex, sizeof hex, " %02X", code);
      missing += hex;
    }
  }
  if (!missing.empty()) fail(paths.back(), "no glyph for" + missing + "; draw them in the table");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Font> fonts;
  int i = 2;
  while (i + 2 < argc) {
    int height = std::atoi(argv[i + 1]);
    if (height < 1 || height > 32) fail(argv[i + 1], "bad height");
    std::vector<bool> drawn;
    fonts.push_back(read_table(argv[i], height, argv[i + 2], drawn));
    i += 3;
    std::vector<std::string> psf;
    while (i + 1 < argc && std::string(argv[i]) == "--psf") {
      psf.emplace_back(argv[i + 1]);
      i += 2;
    }
    if (!psf.empty()) fill_from_psf(fonts.back(), drawn, psf);
  }
  if (fonts.empty() || i != argc) {
    std::cerr << "usage: fontgen OUT.cpp NAME HEIGHT TABLE [--psf FONT.psf ...] [NAME HEIGHT TABLE "
                 "...]\n";
    return 2;
  }
  std::ostringstream out;
  out << "// Generated by fontgen from the glyph tables in assets/fonts. Do not edit.\n"
      << "#include \"assets/fonts/fonts.h\"\n\nnamespace fonts {\n";
  for (const Font& font : fonts) {
    out << "\nconst uint8_t " << font.name << "[256][" << font.height << "] = {\n";
    for (int c = 0; c < 256; ++c) {
      out << "    {";
      for (int r = 0; r < font.height; ++r) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X", font.glyphs[c][r]);
        out << (r ? ", " : "") << buf;
      }
      out << "},\n";
    }
    out << "};\n";
  }
  out << "\n}  // namespace fonts\n";
  const std::string text = out.str();
  std::ofstream file(argv[1]);
  file << text;
  if (!file) fail(argv[1], "cannot be written");
  return 0;
}
