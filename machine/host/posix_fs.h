// The host's files as the DOS layer's seam (dos::host::Fs, Scratch) asks
// for them: POSIX calls, every path below a drive's root resolved beneath
// it in one kernel step (openat2 RESOLVE_BENEATH) or, where the kernel has
// none, by a walk that never leaves it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos/host_fs.h"

namespace host {

class PosixFiles final : public dos::host::Fs {
 public:
  int open_root(const std::string& host_path) override;
  std::string real_path(int root) override;
  int open_folder(int root, std::string_view rel) override;
  int list(int folder, std::vector<dos::host::Listed>& out) override;
  int stat_at(int folder, std::string_view name, dos::host::Info& out, bool attributes) override;
  int stat_open(int fd, dos::host::Info& out) override;
  int stat(int root, std::string_view rel, dos::host::Info& out, bool attributes) override;
  int open(int root, std::string_view rel, bool write) override;
  int create(int root, std::string_view rel, bool exclusive, bool executable) override;
  std::unique_ptr<dos::Replacement> replace(int root, std::string_view rel,
                                            bool executable) override;
  int make_executable(int root, std::string_view rel) override;
  int let_owner_write(int root, std::string_view rel) override;
  int make_folder_at(int root, std::string_view rel) override;
  int remove(int root, std::string_view rel) override;
  int rename(int root, std::string_view from, std::string_view to) override;
  int free_space(int root, uint64_t& avail, uint64_t& total) override;
  int64_t read(int fd, void* out, size_t count) override;
  int64_t write(int fd, const void* data, size_t count) override;
  int64_t seek(int fd, int64_t offset, int whence) override;
  int truncate(int fd, uint64_t size) override;
  int size(int fd, uint64_t& out) override;
  int close(int fd) override;
  bool settle_replacements() override;
  bool resolves_in_one_step() override;
  void force_walk(bool on) override;
};

class PosixScratch final : public dos::host::Scratch {
 public:
  int make_temp_folder(std::string_view prefix, std::string& path) override;
  int make_folder(const std::string& path) override;
  int remove_tree(const std::string& path) override;
  int write_whole(const std::string& path, std::string_view bytes) override;
  int set_stamp(const std::string& path, int64_t mtime, bool read_only) override;
};

PosixFiles& files();
PosixScratch& scratch();

}  // namespace host
