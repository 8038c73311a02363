/*
 * Reads PNGs back, finds the source and build trees, prepares headless options and a one-drive
 * machine, and builds FAT16 disk images with the host's mkfs.fat and mcopy. The helpers keep no
 * shared state; read_png throws on failure, while fat16_disk returns false when a tool fails.
 */
#include "tests/support/testsupport.h"

#include <png.h>

#include <algorithm>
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
  // Set before PNG_IMAGE_SIZE, which depends on the format. The row stride of 0 below means rows
  // without padding, as Image::at() expects.
  png.format = PNG_FORMAT_RGB;
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  img.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.rgb.data(), 0, nullptr))
    throw std::runtime_error("cannot decode PNG " + path);
  return img;
}

std::string source_dir() {
  const char* dir = std::getenv("SIMPATCH_SOURCE_DIR");
  // The variable overrides the built-in path, even when it is empty.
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
  return std::make_unique<mach::Machine>(settings);
}

bool fat16_disk(const std::string& image, uint32_t start, uint32_t total,
                const std::string& files) {
  std::string part = image + ".part";
  // Sectors are 512 bytes, so two make a KiB: start 63 and total 20543 give 10240.
  std::string kb = std::to_string((total - start) / 2);
  auto sh = [](const std::string& command) { return std::system(command.c_str()) == 0; };
  // mkfs.fat -C makes the file itself and refuses one that exists.
  std::filesystem::remove(part);
  if (!sh("mkfs.fat -C -F 16 -h " + std::to_string(start) + " '" + part + "' " + kb +
          " > /dev/null"))
    return false;
  // The copy runs after the cd, so image must be an absolute path when files is given; * passes
  // over names beginning with a dot.
  if (!files.empty() &&
      !sh("cd '" + files + "' && MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + part + "' * ::/"))
    return false;
  std::string disk;
  if (start != 0) {
    disk.assign(size_t{start} * 512, '\0');
    auto* mbr = reinterpret_cast<unsigned char*>(disk.data());
    const unsigned char entry[8] = {0x80, 1, 1, 0, 0x06, 15, 63, 0xFF};
    std::copy(entry, entry + sizeof entry, mbr + 446);
    uint32_t count = total - start;
    // Both numbers are stored little-endian: a start of 63 becomes 3F 00 00 00.
    for (int b = 0; b < 4; ++b) {
      mbr[446 + 8 + b] = static_cast<unsigned char>(start >> (8 * b));
      mbr[446 + 12 + b] = static_cast<unsigned char>(count >> (8 * b));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
  }
  disk += read_file(part);
  std::filesystem::remove(part);
  // Pads the image to exactly total sectors, including the one dropped when an odd count was
  // halved.
  disk.resize(size_t{total} * 512, '\0');
  write_file(image, disk);
  return true;
}

}  // namespace testsupport
