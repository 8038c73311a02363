// Builds the program's built-in pictures and packs them as planar picture
// data (width, height, then 4-bit pixels four to a word, most significant
// nibble first, one stream across rows).
//
//   make_pictures --arrow arrow.txt --out pictures.cpp
//   make_pictures --png banner.png [--zoom N] [--columns FIRST LAST]
//   make_pictures --icon icon.png
//
// The title banner is drawn here from simple shapes: a frame, an italic
// lettering line and title word in letter shapes of our own, and an
// aircraft emblem at each side. The arrow is read from a text picture.
// --png writes a preview of the banner as the start-up palette shows it;
// --icon the desktop icon, the left emblem on a 128 x 128 square.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  Canvas(int width, int height, uint8_t fill) : w(width), h(height), px(width * height, fill) {}
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  void set(int x, int y, uint8_t c) {
    if (inside(x, y)) px[y * w + x] = c;
  }
  uint8_t get(int x, int y) const { return inside(x, y) ? px[y * w + x] : 0; }
  void rect(int x0, int y0, int x1, int y1, uint8_t c) {  // inclusive
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) set(x, y, c);
  }
};

// --- banner colours -----------------------------------------------------------------
enum : uint8_t {
  kBlue = 1,
  kGreen = 2,
  kRed = 4,
  kInk = 5,  // shown black by the start-up palette
  kPaleGrey = 6,
  kClear = 7,  // transparent: the screen background shows
  kDarkGrey = 8,
  kSky = 9,
  kLeaf = 10,
  kWhite = 15,
};

const int kWidth = 640;
const int kHeight = 124;
const int kFrameBottom = 106;  // the frame's sides end here

// --- the lettering ------------------------------------------------------------------
// Ink is collected in a mask first, so that the white edge below can be laid
// where the ink ends.
struct InkMask {
  std::vector<uint8_t> on = std::vector<uint8_t>(kWidth * kHeight, 0);
  void set(int x, int y) {
    if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) on[y * kWidth + x] = 1;
  }
  bool at(int x, int y) const {
    return x >= 0 && y >= 0 && x < kWidth && y < kHeight && on[y * kWidth + x];
  }
};

// Small capitals, 5 x 7 cells; the italic slant is added when drawn.
struct SmallGlyph {
  char c;
  const char* rows[7];
};
const SmallGlyph kSmall[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
};

const SmallGlyph* small_glyph(char c) {
  for (const SmallGlyph& g : kSmall)
    if (g.c == c) return &g;
  return nullptr;
}

int small_glyph_cells(char c) {
  const SmallGlyph* g = small_glyph(c);
  return g ? static_cast<int>(std::string(g->rows[0]).size()) : 3;
}

// One cell is scale x scale pixels; slant is pixels of shift per pixel of height.
int small_text_width(const std::string& text, int scale, int spacing) {
  int w = 0;
  for (char c : text) w += small_glyph_cells(c) * scale + spacing;
  return w - spacing;
}

void draw_small_text(InkMask& ink, const std::string& text, int x0, int top, int scale,
                     double slant, int spacing) {
  int h = 7 * scale;
  int x = x0;
  for (char c : text) {
    int cells = small_glyph_cells(c);
    if (const SmallGlyph* g = small_glyph(c)) {
      for (int py = 0; py < h; ++py) {
        double shift = slant * (h - 0.5 - py);
        for (int px = -2; px < cells * scale + static_cast<int>(slant * h) + 2; ++px) {
          double u = (px + 0.5 - shift) / scale;
          int cu = static_cast<int>(std::floor(u));
          int cv = py / scale;
          if (cu >= 0 && cu < cells && g->rows[cv][cu] == '#') ink.set(x + px, top + py);
        }
      }
    }
    x += cells * scale + spacing;
  }
}

// The title word: bold letters of straight strokes and round bowls, in design
// units 46 high, with stroke width 10.
const double kDesignHeight = 46;
const double kStroke = 10;

bool in_rect(double u, double v, double x0, double y0, double x1, double y1) {
  return u >= x0 && u < x1 && v >= y0 && v < y1;
}
bool in_ring(double u, double v, double cx, double cy, double ro, double ri) {
  double d = std::hypot(u - cx, v - cy);
  return d < ro && d >= ri;
}

struct BigGlyph {
  char c;
  double width;
  std::function<bool(double, double)> inside;
};

std::vector<BigGlyph> big_glyphs() {
  const double H = kDesignHeight, T = kStroke;
  std::vector<BigGlyph> g;
  {
    const double W = 38, R = W / 2;
    g.push_back({'U', W, [=](double u, double v) {
                   if (v < H - R) return in_rect(u, v, 0, 0, T, H) || in_rect(u, v, W - T, 0, W, H);
                   return in_ring(u, v, R, H - R, R, R - T);
                 }});
  }
  {
    const double W = 37, Hb = 28, R = Hb / 2;
    g.push_back({'P', W, [=](double u, double v) {
                   if (in_rect(u, v, 0, 0, T, H)) return true;
                   if (u < W - R)
                     return in_rect(u, v, 0, 0, W - R, T) || in_rect(u, v, 0, Hb - T, W - R, Hb);
                   return in_ring(u, v, W - R, R, R, R - T);
                 }});
  }
  {
    const double W = 40, R = H / 2;
    g.push_back({'D', W, [=](double u, double v) {
                   if (in_rect(u, v, 0, 0, T, H)) return true;
                   if (u < W - R)
                     return in_rect(u, v, 0, 0, W - R, T) || in_rect(u, v, 0, H - T, W - R, H);
                   return in_ring(u, v, W - R, R, R, R - T);
                 }});
  }
  {
    const double W = 38, R = W / 2;
    g.push_back({'A', W, [=](double u, double v) {
                   if (in_rect(u, v, 0, 25, W, 25 + 8)) return true;
                   if (v >= R) return in_rect(u, v, 0, 0, T, H) || in_rect(u, v, W - T, 0, W, H);
                   return in_ring(u, v, R, R, R, R - T);
                 }});
  }
  {
    const double W = 38;
    g.push_back({'T', W, [=](double u, double v) {
                   return in_rect(u, v, 0, 0, W, T) ||
                          in_rect(u, v, W / 2 - T / 2, 0, W / 2 + T / 2, H);
                 }});
  }
  {
    const double W = 33;
    g.push_back({'E', W, [=](double u, double v) {
                   return in_rect(u, v, 0, 0, T, H) || in_rect(u, v, 0, 0, W, T) ||
                          in_rect(u, v, 0, H / 2 - 4.5, W - 5, H / 2 + 4.5) ||
                          in_rect(u, v, 0, H - T, W, H);
                 }});
  }
  return g;
}

const BigGlyph* big_glyph(const std::vector<BigGlyph>& set, char c) {
  for (const BigGlyph& g : set)
    if (g.c == c) return &g;
  return nullptr;
}

struct TitleMetrics {
  double scale, gap, slant;
  double upright_width(const std::vector<BigGlyph>& set, const std::string& word) const {
    double w = 0;
    for (char c : word) w += big_glyph(set, c)->width * scale + gap;
    return w - gap;
  }
};

// Draws the word with its top-left corner (before the slant) at (x0, top).
void draw_title(InkMask& ink, const std::vector<BigGlyph>& set, const std::string& word, double x0,
                int top, const TitleMetrics& m) {
  int h = static_cast<int>(std::lround(kDesignHeight * m.scale));
  double x = x0;
  for (char c : word) {
    const BigGlyph* g = big_glyph(set, c);
    double gw = g->width * m.scale;
    for (int py = 0; py < h; ++py) {
      double shift = m.slant * (h - (py + 0.5));
      for (int px = static_cast<int>(x) - 2; px < x + gw + m.slant * h + 2; ++px) {
        double u = (px + 0.5 - x - shift) / m.scale;
        double v = (py + 0.5) / m.scale;
        if (g->inside(u, v)) ink.set(px, top + py);
      }
    }
    x += gw + m.gap;
  }
}

// A slanted bar under the title whose ends run out to points.
void draw_underline(InkMask& ink, double left, double right, int top, int height, double slant) {
  const double taper = 26;
  for (int py = 0; py < height; ++py) {
    double shift = slant * (height - (py + 0.5));
    // The bar thins towards its ends: a row lower down is shorter.
    double inset = taper * (py + 0.5) / height;
    for (int px = static_cast<int>(left) - 2; px < right + slant * height + 2; ++px) {
      double u = px + 0.5 - shift;
      if (u >= left + inset && u < right - inset * 0.3) ink.set(px, top + py);
    }
  }
}

void lay_ink(Canvas& c, const InkMask& ink) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      if (ink.at(x, y)) {
        c.set(x, y, kInk);
      } else if (ink.at(x, y - 1) || ink.at(x, y - 2)) {
        c.set(x, y, kWhite);  // the edge below the lettering
      }
    }
}

// --- the emblem: an aircraft seen from above, nose up ------------------------------
struct Pt {
  double u, v;
};

bool in_polygon(const std::vector<Pt>& poly, double u, double v) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Pt& a = poly[i];
    const Pt& b = poly[j];
    if ((a.v > v) != (b.v > v) && u < (b.u - a.u) * (v - a.v) / (b.v - a.v) + a.u) in = !in;
  }
  return in;
}

double segment_distance(Pt p, Pt a, Pt b) {
  double du = b.u - a.u, dv = b.v - a.v;
  double len2 = du * du + dv * dv;
  double t = len2 > 0 ? ((p.u - a.u) * du + (p.v - a.v) * dv) / len2 : 0;
  t = std::fmax(0, std::fmin(1, t));
  return std::hypot(p.u - (a.u + t * du), p.v - (a.v + t * dv));
}

double edge_distance(const std::vector<Pt>& poly, Pt p) {
  double d = 1e9;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
    d = std::fmin(d, segment_distance(p, poly[i], poly[j]));
  return d;
}

// Mirrors the right half (u >= 0) of an outline to make it whole.
std::vector<Pt> symmetric(const std::vector<Pt>& right_half) {
  std::vector<Pt> poly = right_half;
  for (auto it = right_half.rbegin(); it != right_half.rend(); ++it)
    if (it->u != 0) poly.push_back({-it->u, it->v});
  return poly;
}

// The camouflage: green with dark patches, from a smooth pattern.
uint8_t camouflage(double u, double v) {
  double n = std::sin(u * 0.23 + 1.3) + std::sin(v * 0.19 - 0.4) + std::sin((u - v) * 0.15 + 2.1);
  return n > 1.1 ? kDarkGrey : kGreen;
}

// Colour of the emblem at local point (u, v), or kClear.
uint8_t aircraft_at(double u, double v) {
  static const std::vector<Pt> wing =
      symmetric({{6, -11}, {50, -6}, {57, -3}, {59, 2}, {57, 7}, {50, 9}, {6, 12}});
  static const std::vector<Pt> tail = symmetric({{3, 35}, {18, 38}, {22, 41}, {22, 45}, {3, 46}});
  static const std::vector<Pt> body = symmetric(
      {{0, -51}, {4, -50}, {7, -43}, {8, -30}, {8, -2}, {6, 18}, {4, 36}, {3, 49}, {0, 50}});
  const Pt p{u, v};
  const double outline = 1.0;
  uint8_t c = kClear;

  // Propeller disc, under everything else.
  double pe = std::hypot(u / 16.0, (v + 51) / 2.6);
  if (pe < 1) c = pe > 0.72 ? kDarkGrey : kPaleGrey;

  auto paint = [&](const std::vector<Pt>& poly, bool lit_front) {
    if (!in_polygon(poly, u, v)) return;
    double d = edge_distance(poly, p);
    if (d < outline) {
      c = kDarkGrey;
    } else {
      c = camouflage(u, v);
      // Light along the leading edge.
      if (lit_front && d < outline + 1.6 && !in_polygon(poly, u, v - 2.5)) c = kLeaf;
    }
  };
  paint(tail, true);
  paint(wing, true);
  // Roundels on the wings.
  for (double side : {-1.0, 1.0}) {
    double d = std::hypot(u - side * 38, v - 1);
    if (d < 7.2) c = d < 2.4 ? kRed : d < 4.8 ? kWhite : kBlue;
  }
  paint(body, true);
  // Tail fin, seen from above as a ridge.
  if (std::fabs(u) < 0.9 && v > 26 && v < 49) c = kDarkGrey;
  // Canopy.
  double ce = std::hypot(u / 4.2, (v + 20) / 8.5);
  if (ce < 1) {
    c = ce > 0.78 ? kDarkGrey : kSky;
    if (ce < 0.55 && u < -0.3 && v < -22) c = kWhite;
  }
  // Spinner.
  if (std::hypot(u, v + 51) < 2.6) c = kDarkGrey;
  return c;
}

// Draws the emblem centred at (cx, cy), turned by angle radians (positive:
// nose to the right), at the given size; mirror draws it flipped left-right.
void draw_emblem(Canvas& c, double cx, double cy, double angle, double size, bool mirror) {
  double ca = std::cos(angle), sa = std::sin(angle);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      double dx = (x + 0.5 - cx), dy = (y + 0.5 - cy);
      if (mirror) dx = -dx;
      // Screen offset = R(angle) * local * size.
      double u = (dx * ca + dy * sa) / size;
      double v = (-dx * sa + dy * ca) / size;
      if (std::fabs(u) > 70 || std::fabs(v) > 70) continue;
      uint8_t k = aircraft_at(u, v);
      if (k != kClear) c.set(x, y, k);
    }
}

Canvas draw_banner() {
  Canvas c(kWidth, kHeight, kClear);

  // The white edge: under the screen frame drawn later.
  c.rect(0, 0, kWidth - 1, 1, kWhite);
  c.rect(0, 0, 1, 119, kWhite);
  c.rect(kWidth - 2, 0, kWidth - 1, kHeight - 1, kWhite);

  // Frame along the top and down the sides, with a green line inside it.
  c.rect(2, 2, kWidth - 3, 4, kDarkGrey);
  c.rect(2, 2, 6, kFrameBottom, kDarkGrey);
  c.rect(kWidth - 7, 2, kWidth - 3, kFrameBottom, kDarkGrey);
  c.rect(7, 5, kWidth - 8, 5, kGreen);
  c.rect(7, 5, 7, kFrameBottom, kGreen);
  c.rect(kWidth - 8, 5, kWidth - 8, kFrameBottom, kGreen);
  c.rect(10, 8, 13, 11, kGreen);
  c.rect(kWidth - 14, 8, kWidth - 11, 11, kGreen);

  // Lettering.
  InkMask ink;
  const std::string tagline = "FLIGHT SIMULATION SERIES";
  const int small_scale = 2, small_spacing = 3;
  const double small_slant = 0.25;
  int tw = small_text_width(tagline, small_scale, small_spacing);
  int small_top = 14;
  draw_small_text(ink, tagline,
                  kWidth / 2 - (tw + static_cast<int>(small_slant * 7 * small_scale)) / 2,
                  small_top, small_scale, small_slant, small_spacing);

  std::vector<BigGlyph> set = big_glyphs();
  TitleMetrics m{1.15, 10, 0.3};
  const std::string word = "UPDATE";
  double ww = m.upright_width(set, word);
  int title_top = 36;
  int title_h = static_cast<int>(std::lround(kDesignHeight * m.scale));
  double x0 = kWidth / 2.0 - (ww + m.slant * title_h) / 2;
  draw_title(ink, set, word, x0, title_top, m);

  int line_top = title_top + title_h + 5;
  int line_h = 5;
  // The underline continues the slant of the letters above it.
  double line_left = x0 - m.slant * (line_top - title_top + line_h - title_h) + 2;
  draw_underline(ink, line_left, x0 + ww + 10, line_top, line_h, m.slant);
  lay_ink(c, ink);

  // An aircraft at each side, banking towards the title.
  const double pi = std::acos(-1.0);
  draw_emblem(c, 82, 66, 12 * pi / 180, 1.0, false);
  draw_emblem(c, kWidth - 82, 66, 12 * pi / 180, 1.0, true);
  return c;
}

// --- arrow text picture -------------------------------------------------------------
bool read_text_picture(const std::string& path, Canvas& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(line);
  }
  if (rows.empty()) return false;
  Canvas c(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 0);
  for (int y = 0; y < c.h; ++y) {
    if (static_cast<int>(rows[y].size()) != c.w) return false;
    for (int x = 0; x < c.w; ++x) {
      char ch = rows[y][x];
      int v = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
      if (v < 0) return false;
      c.set(x, y, static_cast<uint8_t>(v));
    }
  }
  out = c;
  return true;
}

// --- output --------------------------------------------------------------------------
std::vector<uint16_t> pack(const Canvas& c) {
  std::vector<uint16_t> words = {static_cast<uint16_t>(c.w), static_cast<uint16_t>(c.h)};
  size_t n = c.px.size();
  for (size_t i = 0; i < n; i += 4) {
    uint16_t w = 0;
    for (size_t k = 0; k < 4; ++k) {
      uint16_t p = (i + k < n) ? c.px[i + k] : 0;
      w = static_cast<uint16_t>(w | (p << (12 - 4 * k)));
    }
    words.push_back(w);
  }
  return words;
}

void write_array(std::ostream& out, const char* name, const Canvas& c, const char* what) {
  std::vector<uint16_t> words = pack(c);
  out << "// " << what << ": " << c.w << " x " << c.h << ".\n";
  out << "const PlanarPicture " << name << "[" << words.size() << "] = {\n";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i % 12 == 0) out << "   ";
    char buf[16];
    std::snprintf(buf, sizeof buf, " 0x%04X,", words[i]);
    out << buf;
    if (i % 12 == 11 || i + 1 == words.size()) out << "\n";
  }
  out << "};\n\n";
}

// The start-up palette: entry 0 (the background, under colour 7) light grey,
// 5 black, 6 light grey; the rest as the adapter's default.
uint32_t preview_rgb(uint8_t index) {
  static const uint32_t rgb[16] = {0xAAAAAA, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0x000000,
                                   0xAAAAAA, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                   0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  return rgb[index & 15];
}

bool write_png(const std::string& path, const Canvas& full, int zoom, int crop_left,
               int crop_right) {
  Canvas c(crop_right - crop_left + 1, full.h, 0);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) c.set(x, y, full.get(crop_left + x, y));
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(c.w * zoom);
  img.height = static_cast<png_uint_32>(c.h * zoom);
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(static_cast<size_t>(img.width) * img.height * 3);
  for (int y = 0; y < c.h * zoom; ++y)
    for (int x = 0; x < c.w * zoom; ++x) {
      uint32_t v = preview_rgb(c.get(x / zoom, y / zoom));
      uint8_t* p = &rgb[(static_cast<size_t>(y) * img.width + x) * 3];
      p[0] = static_cast<uint8_t>(v >> 16);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v);
    }
  return png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

// The desktop icon: the banner's left emblem with the banner around it, a
// square as tall as the banner, centred on a transparent 128 x 128 square.
bool write_icon(const std::string& path, const Canvas& banner) {
  constexpr int kSize = 128, kEmblemX = 82;
  const int left = kEmblemX - banner.h / 2, pad = (kSize - banner.h) / 2;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = kSize;
  img.height = kSize;
  img.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> rgba(static_cast<size_t>(kSize) * kSize * 4, 0);
  for (int y = 0; y < banner.h && pad + y < kSize; ++y)
    for (int x = 0; x < banner.h && pad + x < kSize; ++x) {
      uint32_t v = preview_rgb(banner.get(left + x, y));
      uint8_t* p = &rgba[(static_cast<size_t>(pad + y) * kSize + pad + x) * 4];
      p[0] = static_cast<uint8_t>(v >> 16);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v);
      p[3] = 255;
    }
  return png_image_write_to_file(&img, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string arrow_path, out_path, png_path, icon_path;
  int zoom = 1;
  int crop_left = 0, crop_right = kWidth - 1;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "make_pictures: " << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--arrow") {
      arrow_path = value();
    } else if (a == "--out") {
      out_path = value();
    } else if (a == "--png") {
      png_path = value();
    } else if (a == "--icon") {
      icon_path = value();
    } else if (a == "--zoom") {
      zoom = std::stoi(value());
    } else if (a == "--columns") {  // preview only part of the width: --columns FIRST LAST
      crop_left = std::stoi(value());
      crop_right = std::stoi(value());
    } else {
      std::cerr << "make_pictures: unknown argument " << a << "\n";
      return 2;
    }
  }
  if (crop_left < 0 || crop_right >= kWidth || crop_left > crop_right) {
    std::cerr << "make_pictures: --columns must lie within 0 .. " << kWidth - 1 << "\n";
    return 2;
  }
  Canvas banner = draw_banner();
  if (!png_path.empty() &&
      !write_png(png_path, banner, zoom < 1 ? 1 : zoom, crop_left, crop_right)) {
    std::cerr << "make_pictures: cannot write " << png_path << "\n";
    return 1;
  }
  if (!icon_path.empty() && !write_icon(icon_path, banner)) {
    std::cerr << "make_pictures: cannot write " << icon_path << "\n";
    return 1;
  }
  if (out_path.empty()) return 0;
  Canvas arrow(0, 0, 0);
  if (arrow_path.empty() || !read_text_picture(arrow_path, arrow)) {
    std::cerr << "make_pictures: cannot read the arrow picture " << arrow_path << "\n";
    return 1;
  }
  std::ostringstream src;
  src << "// Made by make_pictures from assets/pictures; edit those, not this.\n";
  src << "#include \"simpatch/screen/screen.h\"\n\n";
  write_array(src, "background_picture", banner, "The title banner");
  write_array(src, "arrow_picture", arrow, "The drawn pointer");
  std::ofstream out(out_path, std::ios::trunc);
  out << src.str();
  if (!out) {
    std::cerr << "make_pictures: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}
