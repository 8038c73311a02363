/*
 * Gathers a test's drives, script and options into machine settings and a front end configuration,
 * and starts the machine from them. Every Session constructor goes through begin(), which makes
 * the machine, then the front end that refers to it, attaches the two and runs the process-wide
 * reset hook. Afterwards the queries read the live machine: pixels from the EGA planes, open files
 * from the DOS state. Loading the code also points XDG_STATE_HOME at a folder of this process.
 */
#include "tests/support/session.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "machine/dos/dos_machine.h"
#include "machine/dos/state.h"
#include "machine/ega/adapter.h"
#include "machine/ega/ega.h"
#include "machine/input/input.h"

namespace fs = std::filesystem;

namespace testsupport {

TempDir::TempDir(Where where) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path();
  if (where == Where::Memory && fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0)
    base = "/dev/shm";
  // mkdtemp fills in the X's in place, so it gets the string's own buffer and path_ is taken only
  // after the call.
  std::string tmpl = (base / "simpatch-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors land in ec, as a throw from a destructor would end the process. A locked subfolder gets
  // its permissions back before increment() steps into it.
  std::error_code ec;
  // Restore permissions a test may have taken away, so everything goes.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows links, so a link is left alone lest a target outside the folder
    // be changed.
    if (!it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {

// Kept updates of every run a test starts go to a state folder of this
// test process, never the user's own; a test that looks at them sets its
// own. Made only by a run that keeps something, removed at the end.
struct StateHome {
  std::string path =
      (fs::temp_directory_path() / ("simpatch-test-state-" + std::to_string(::getpid()))).string();
  StateHome() { ::setenv("XDG_STATE_HOME", path.c_str(), 1); }
  ~StateHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
// At namespace scope, so the variable is set before main() starts a test; the process id in the
// path keeps test programs running side by side apart.
const StateHome state_home;

}  // namespace

void program_waits() {
  if (!kbd::key_waiting()) timer::delay_ms(1);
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
  // symlink_status looks at the link itself, so a dangling link counts as existing; a lookup error
  // gives false.
  return fs::exists(fs::symlink_status(path, ec));
}

namespace {

void (*run_state_reset)() = nullptr;

std::vector<host::ScriptCommand> parsed(const std::string& script, const mach::Settings& settings) {
  std::vector<host::ScriptCommand> commands;
  std::string error;
  if (!host::parse_script(script, commands, error, &settings)) throw std::runtime_error(error);
  return commands;
}

}  // namespace

void Session::set_run_state_reset(void (*reset)()) {
  run_state_reset = reset;
}

Session::Session(mach::Settings settings, const std::string& script, bool take_shots) {
  host::HeadlessConfig config;
  // The parser reads the settings, so this comes before they are moved into begin(); a bad script
  // throws before a machine exists.
  config.script = parsed(script, settings);
  if (take_shots) config.shots_dir = shots_.path();
  begin(std::move(settings), std::move(config));
}

Session::Session(mach::Settings settings, std::vector<host::ScriptCommand> script) {
  host::HeadlessConfig config;
  config.script = std::move(script);
  begin(std::move(settings), std::move(config));
}

// The options' part of the settings and the front end, then the start.
void Session::begin_with(mach::Settings settings, SessionOptions& options) {
  settings.mouse = options.mouse;
  settings.conventional_bytes = options.conventional_bytes;
  host::HeadlessConfig config;
  config.script = parsed(options.script, settings);
  if (options.take_shots) config.shots_dir = shots_.path();
  begin(std::move(settings), std::move(config));
  // Last, so that the reset in begin() cannot wipe what start sets up.
  if (options.start) options.start(options);
}

Session::Session(std::vector<mach::DriveSetting> drives, SessionOptions options) {
  mach::Settings settings;
  for (auto& d : drives) {
    // Only drives without a folder add to folders_, so folder(index) counts just those: with C
    // given a folder and D none, folder(0) is D's.
    if (d.folders.empty()) {
      folders_.push_back(std::make_unique<TempDir>());
      d.folders.push_back(folders_.back()->path());
    }
    settings.drives.push_back(d);
  }
  begin_with(std::move(settings), options);
}

Session::Session(std::vector<FixtureDrive> drives, SessionOptions options) {
  mach::Settings settings;
  for (const FixtureDrive& d : drives) {
    mach::DriveSetting s;
    s.letter = d.letter;
    s.kind = d.kind;
    s.inserted = d.inserted;
    s.free_kb = d.free_kb;
    // Disks are numbered on across drives: two in A, then one in C, make folder(0), folder(1) and
    // folder(2).
    for (const auto& disk : d.disks) {
      folders_.push_back(std::make_unique<TempDir>());
      for (const auto& [path, content] : disk)
        write_file(folders_.back()->path() + "/" + path, content);
      s.folders.push_back(folders_.back()->path());
    }
    settings.drives.push_back(s);
  }
  begin_with(std::move(settings), options);
}

// The front end takes a reference to the machine, so the machine comes first; the reset hook runs
// last, with both in place.
void Session::begin(mach::Settings settings, host::HeadlessConfig config) {
  config.shot_dir = shots_.path();
  config.echo = false;
  machine_ = std::make_unique<mach::Machine>(std::move(settings));
  front_ = std::make_unique<HookedFront>(*machine_, std::move(config));
  machine_->attach(front_.get());
  if (run_state_reset) run_state_reset();
}

// By member order front_ would be destroyed before machine_. Here the machine goes first, while
// the detached front end and the temporary folders still exist.
Session::~Session() {
  machine_->attach(nullptr);
  machine_.reset();
}

std::string Session::host(char letter, const std::string& relative) const {
  for (const auto& d : machine_->settings().drives)
    if (d.letter == letter) return relative.empty() ? d.folders[0] : d.folders[0] + "/" + relative;
  throw std::runtime_error(std::string("no drive ") + letter);
}

void Session::file(char letter, const std::string& relative, const std::string& content) const {
  write_file(host(letter, relative), content);
}

void Session::folder(char letter, const std::string& relative) const {
  make_dirs(host(letter, relative));
}

// The table is indexed from A, so 'C' is entry 2; the letter must be upper-case.
void Session::set_free_kb(char letter, uint32_t kb) {
  machine_->dos().state().drives[letter - 'A'].setting.free_kb = kb;
}

// A byte holds eight pixels, the leftmost in its top bit, and each plane gives one bit of the
// index. For x = 10 that is byte 1 of the line and bit 7 - 2 = 5; set in planes 0 and 2 only, it
// yields 1 + 4 = 5. Points off the screen give 0.
int Session::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= mach::Machine::kWidth || y >= mach::Machine::kHeight) return 0;
  const ega::Adapter& ega = machine_->ega();
  int offset = y * ega::Adapter::kLineBytes + x / 8;
  int bit = 7 - (x % 8);
  int value = 0;
  for (int plane = 0; plane < 4; ++plane)
    if (ega.plane_byte(plane, offset) >> bit & 1) value |= 1 << plane;
  return value;
}

uint32_t Session::rgb(int x, int y) const {
  return ega::ega_colour_rgb(machine_->ega().palette_register(pixel(x, y)) & 0x3F);
}

// Composes the whole frame for one pixel, so loops over many points are slow; x and y must lie on
// the screen.
uint32_t Session::frame_rgb(int x, int y) const {
  std::vector<uint8_t> frame(static_cast<size_t>(mach::Machine::kWidth) * mach::Machine::kHeight *
                             3);
  machine_->frame_rgb(frame.data());
  const uint8_t* p = &frame[(static_cast<size_t>(y) * mach::Machine::kWidth + x) * 3];
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

// The first exact match wins. The pointer goes into the list itself, so it must not outlive a
// change to that list.
const draw::ScreenText* Session::text(const std::string& content) {
  for (const auto& t : texts())
    if (t.text == content) return &t;
  return nullptr;
}

int Session::open_files() {
  int n = 0;
  for (const auto& f : machine_->dos().state().files) n += f.in_use ? 1 : 0;
  return n;
}

}  // namespace testsupport
