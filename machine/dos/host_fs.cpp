/*
 * Routes the DOS layer's host file calls to one of three places: a test's double, the installed
 * host library, or a fallback that fails with -ENOSYS. fs() picks the target at each call, the
 * double first. The base class methods forward to the installed host, so a double needs to
 * override only the calls it changes. The pointers are plain shared state with no lock, and
 * install() must come before the calls that need the host.
 */
#include "machine/dos/host_fs.h"

#include <cerrno>

namespace dos::host {

namespace {

// The host library's, once installed.
Fs* host_files = nullptr;
Scratch* host_scratch = nullptr;
// A test's double in place of the host's.
Fs* double_fs = nullptr;

// What a machine without a host answers: nothing can be had.
class NoScratch final : public Scratch {
 public:
  int make_temp_folder(std::string_view, std::string&) override { return -ENOSYS; }
  int make_folder(const std::string&) override { return -ENOSYS; }
  int remove_tree(const std::string&) override { return -ENOSYS; }
  int write_whole(const std::string&, std::string_view) override { return -ENOSYS; }
  int set_stamp(const std::string&, int64_t, bool) override { return -ENOSYS; }
};

}  // namespace

// Keeps both pointers without owning them: the objects must outlive every later call. A null one
// brings back the -ENOSYS answers for its half.
void install(Fs* files, Scratch* folders) {
  host_files = files;
  host_scratch = folders;
}

Fs& fs() {
  if (double_fs) return *double_fs;
  static Fs none;  // every call of the base: to the host's, -ENOSYS without one
  return host_files ? *host_files : none;
}
void set_fs(Fs* replacement) {
  double_fs = replacement;
}
// A double set by set_fs has no say here: scratch folders come from the host even in a test that
// replaces the file system.
Scratch& scratch() {
  static NoScratch none;
  return host_scratch ? *host_scratch : none;
}

// Asks the host directly instead of through fs(), so a double's override is not consulted.
bool resolves_in_one_step() {
  return host_files && host_files->resolves_in_one_step();
}
void force_walk(bool on) {
  if (host_files) host_files->force_walk(on);
}

// A call of the base class (a double's that it does not override) goes to
// the host's implementation.
#define TO_HOST(call) return host_files ? host_files->call : -ENOSYS

// With a double that overrides only write, fs().open_root() lands here and goes on to the host.
// The installed object must itself override each forwarded method: one it left out would come back
// here and call itself without end.
int Fs::open_root(const std::string& host_path) {
  TO_HOST(open_root(host_path));
}
std::string Fs::real_path(int root) {
  return host_files ? host_files->real_path(root) : std::string();
}
int Fs::open_folder(int root, std::string_view rel) {
  TO_HOST(open_folder(root, rel));
}
int Fs::list(int folder, std::vector<Listed>& out) {
  TO_HOST(list(folder, out));
}
// Without a host, `out` is left as the caller passed it, so the result has to be checked first.
int Fs::stat_at(int folder, std::string_view name, Info& out, bool attributes) {
  TO_HOST(stat_at(folder, name, out, attributes));
}
int Fs::stat_open(int fd, Info& out) {
  TO_HOST(stat_open(fd, out));
}
int Fs::stat(int root, std::string_view rel, Info& out, bool attributes) {
  TO_HOST(stat(root, rel, out, attributes));
}
int Fs::open(int root, std::string_view rel, bool write) {
  TO_HOST(open(root, rel, write));
}
int Fs::create(int root, std::string_view rel, bool exclusive, bool executable) {
  TO_HOST(create(root, rel, exclusive, executable));
}
// A pointer cannot carry an errno, so a missing host shows as nullptr.
std::unique_ptr<Replacement> Fs::replace(int root, std::string_view rel, bool executable) {
  return host_files ? host_files->replace(root, rel, executable) : nullptr;
}
int Fs::make_executable(int root, std::string_view rel) {
  TO_HOST(make_executable(root, rel));
}
int Fs::let_owner_write(int root, std::string_view rel) {
  TO_HOST(let_owner_write(root, rel));
}
int Fs::make_folder_at(int root, std::string_view rel) {
  TO_HOST(make_folder_at(root, rel));
}
int Fs::remove(int root, std::string_view rel) {
  TO_HOST(remove(root, rel));
}
int Fs::rename(int root, std::string_view from, std::string_view to) {
  TO_HOST(rename(root, from, to));
}
int Fs::free_space(int root, uint64_t& avail, uint64_t& total) {
  TO_HOST(free_space(root, avail, total));
}
// The count is 64 bits wide and shares its range with errors: 0 or more is bytes, below 0 a
// negated errno.
int64_t Fs::read(int fd, void* out, size_t count) {
  TO_HOST(read(fd, out, count));
}
int64_t Fs::write(int fd, const void* data, size_t count) {
  TO_HOST(write(fd, data, count));
}
int64_t Fs::seek(int fd, int64_t offset, int whence) {
  TO_HOST(seek(fd, offset, whence));
}
int Fs::truncate(int fd, uint64_t size) {
  TO_HOST(truncate(fd, size));
}
int Fs::size(int fd, uint64_t& out) {
  TO_HOST(size(fd, out));
}
int Fs::close(int fd) {
  TO_HOST(close(fd));
}
bool Fs::settle_replacements() {
  return host_files && host_files->settle_replacements();
}
bool Fs::resolves_in_one_step() {
  return host_files && host_files->resolves_in_one_step();
}
void Fs::force_walk(bool on) {
  if (host_files) host_files->force_walk(on);
}

#undef TO_HOST

}  // namespace dos::host

namespace dos {

// Goes through fs(), so a double can count or fake the wait; one that does not override it passes
// the call on to the host.
bool Replacement::settle() {
  return host::fs().settle_replacements();
}

}  // namespace dos
