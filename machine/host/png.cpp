/*
 * Writes a frame of packed 8-bit RGB pixels to a PNG file through libpng, returning false when a
 * step fails.
 */
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "machine/host/host.h"

namespace host {

namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

// Fixed compression settings and no time chunk, so the same frame always
// gives the same bytes.
bool write_png(const std::string& path, const uint8_t* rgb, int width, int height) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // An error in the libpng calls below jumps back here, so both structures have to exist by now
  // and are freed in one place.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_compression_level(png, 6);
  png_set_compression_strategy(png, 0);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  // Rows have no padding: at width 640, row 2 starts at byte 3840.
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * width * 3));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The last bytes may still be buffered, so a full disk can show only here.
  return std::fflush(file.get()) == 0;
}

}  // namespace host
