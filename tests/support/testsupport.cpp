/*
 * Helpers that load PNG files as plain RGB, find the source and build trees, and prepare settings
 * for headless runs or a bare machine. They keep no state between calls, and an unreadable picture
 * throws.
 */
#include "tests/support/testsupport.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "machine/ega/adapter.h"
#include "machine/host/script.h"
#include "machine/input/input.h"

namespace fs = std::filesystem;

namespace testsupport {

Image read_png(const std::string& path) {
  Image img;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str()))
    throw std::runtime_error("cannot read PNG " + path);
  // The format must be set before the buffer is sized, because PNG_IMAGE_SIZE depends on it. RGB
  // takes three bytes a pixel with no row padding, as Image::at expects.
  png.format = PNG_FORMAT_RGB;
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  img.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.rgb.data(), 0, nullptr))
    throw std::runtime_error("cannot decode PNG " + path);
  return img;
}

std::string source_dir() {
  // The environment wins over the path fixed at build time.
  const char* dir = std::getenv("SIMPATCH_SOURCE_DIR");
  return dir ? dir : SIMPATCH_SOURCE_DIR_BUILT;
}

std::string binary_dir() {
  const char* dir = std::getenv("SIMPATCH_BINARY_DIR");
  return dir ? dir : SIMPATCH_BINARY_DIR_BUILT;
}

host::Options headless_options(mach::Settings settings, const std::string& script) {
  host::Options options;
  options.settings = std::move(settings);
  options.video = host::Options::Video::Headless;
  options.script_text = script;
  options.quiet = true;
  return options;
}

std::unique_ptr<mach::Machine> machine_on(const std::string& folder) {
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {folder};
  settings.drives = {c};
  settings.start_path = "C:\\SIMPATCH.EXE";
  // No front end is attached here, unlike in a Session.
  return std::make_unique<mach::Machine>(settings);
}

}  // namespace testsupport
