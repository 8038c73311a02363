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

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "simpatch-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so everything goes.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void make_dirs(const std::string& path) {
  fs::create_directories(path);
}

void write_file(const std::string& path, const std::string& content) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out << content;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

Image read_png(const std::string& path) {
  Image img;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str()))
    throw std::runtime_error("cannot read PNG " + path);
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
  return dir ? dir : SIMPATCH_SOURCE_DIR_BUILT;
}

std::string binary_dir() {
  const char* dir = std::getenv("SIMPATCH_BINARY_DIR");
  return dir ? dir : SIMPATCH_BINARY_DIR_BUILT;
}

Rig::Rig(mach::Settings settings, const std::string& script, bool take_shots) {
  host::HeadlessConfig config;
  std::string error;
  if (!host::parse_script(script, config.script, error, &settings)) throw std::runtime_error(error);
  if (take_shots) config.shots_dir = shots_.path();
  config.shot_dir = shots_.path();
  config.echo = false;
  machine_ = std::make_unique<mach::Machine>(std::move(settings));
  frontend_ = std::make_unique<host::Headless>(*machine_, std::move(config));
  machine_->attach(frontend_.get());
}

Rig::~Rig() {
  machine_.reset();
}

int Rig::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= mach::Machine::kWidth || y >= mach::Machine::kHeight) return 0;
  const ega::Adapter& ega = machine_->ega();
  int offset = y * ega::Adapter::kLineBytes + x / 8;
  int bit = 7 - (x % 8);
  int value = 0;
  for (int plane = 0; plane < 4; ++plane)
    if (ega.plane_byte(plane, offset) >> bit & 1) value |= 1 << plane;
  return value;
}

uint32_t Rig::rgb(int x, int y) const {
  return ega::ega_colour_rgb(machine_->ega().palette_register(pixel(x, y)) & 0x3F);
}

uint32_t Rig::frame_rgb(int x, int y) const {
  std::vector<uint8_t> frame(static_cast<size_t>(mach::Machine::kWidth) * mach::Machine::kHeight *
                             3);
  machine_->frame_rgb(frame.data());
  const uint8_t* p = &frame[(static_cast<size_t>(y) * mach::Machine::kWidth + x) * 3];
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

host::Options headless_options(mach::Settings settings, const std::string& script) {
  host::Options options;
  options.settings = std::move(settings);
  options.video = host::Options::Video::Headless;
  options.script_text = script;
  options.quiet = true;
  return options;
}

}  // namespace testsupport
