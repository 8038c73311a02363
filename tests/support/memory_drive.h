// A read-only drive held in memory, for tests of what walks a drive
// through its interface only (a disk that is no host folder). Files and
// folders are added by their DOS paths ("GAMES\\SIM\\README.TXT").
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/drive.h"

namespace testsupport {

// Nodes are keyed by their full path joined with backslashes, and the root folder has the empty
// string as its key. Adding a path also creates its parent folders, which find and list rely on
// when they look a parent up. Keys are compared exactly, so callers must use the same letter case
// as when the path was added. Calls that would change the drive return the write-protect error.
class MemoryDrive : public dos::Drive {
 public:
  struct Node {
    bool folder = false;
    std::string bytes;
    uint8_t attrib = 0;
    uint16_t date = (10 << 9) | (6 << 5) | 15;  // 15-Jun-1990
    uint16_t time = (13 << 11) | (30 << 5);     // 13:30
    int read_error = 0;                         // a read of the file gives this error
  };

  MemoryDrive() { nodes_[""].folder = true; }

  // Adding the same path again replaces the bytes but keeps the node's dates and read_error. The
  // returned reference lets a test set those fields afterwards.
  Node& add_file(const std::string& path, std::string bytes) {
    add_folders(parent(path));
    Node& n = nodes_[path];
    n.bytes = std::move(bytes);
    n.attrib = dos::kArchive;
    return n;
  }
  Node& add_folder(const std::string& path) {
    add_folders(path);
    return nodes_[path];
  }
  // Changes a file's bytes (the disk written by someone else).
  void rewrite(const std::string& path, std::string bytes) { nodes_.at(path).bytes = bytes; }
  // The drive fails every listing (a disk it cannot read), with this error.
  int list_error = 0;
  // Only successful opens count: a missing file, a folder or a request to write leaves it
  // unchanged.
  int opens = 0;  // files opened so far

  // False means the parent is missing or is not a folder. A missing last name in a good folder
  // still gives true, with out.exists false.
  bool find(dos::DosPath path, dos::Found& out) override {
    out = dos::Found{};
    std::string key = join(path);
    if (!path.empty()) {
      auto up = nodes_.find(parent(key));
      if (up == nodes_.end() || !up->second.folder) return false;
    }
    auto it = nodes_.find(key);
    out.exists = it != nodes_.end();
    out.is_directory = out.exists && it->second.folder;
    return true;
  }
  bool list(dos::DosPath folder, const Listing& what, std::vector<dos::DirEntry>& out) override {
    out.clear();
    if (list_error) return false;
    std::string key = join(folder);
    auto it = nodes_.find(key);
    if (it == nodes_.end() || !it->second.folder) return false;
    for (const auto& [path, node] : nodes_) {
      // The root's own parent is also the empty string, so without the first test the root would
      // list itself. The second keeps direct children only, not deeper descendants.
      if (path.empty() || parent(path) != key) continue;
      // For key GAMES and path GAMES\SIM, substr(6) drops the folder and its backslash. Under the
      // root there is no separator to drop.
      std::string name = path.substr(key.empty() ? 0 : key.size() + 1);
      if (!dos::Dos::wildcard_match(what.pattern, name)) continue;
      dos::DirEntry e;
      e.name = e.host_name = name;
      e.attrib = node.folder ? static_cast<uint8_t>(dos::kDirectory) : node.attrib;
      e.size = static_cast<uint32_t>(node.bytes.size());
      e.date = node.date;
      e.time = node.time;
      out.push_back(e);
    }
    return true;
  }
  // Succeeds without touching the entry, since list has already filled in the size, attributes and
  // dates.
  bool details(dos::DosPath, dos::DirEntry&, bool) override { return true; }
  bool folder_stamp(dos::DosPath folder, uint16_t& date, uint16_t& time) override {
    auto it = nodes_.find(join(folder));
    if (it == nodes_.end() || !it->second.folder) return false;
    date = it->second.date;
    time = it->second.time;
    return true;
  }
  std::shared_ptr<dos::DriveFile> open(dos::DosPath path, bool write, int& error) override {
    auto it = nodes_.find(join(path));
    // This test precedes the write test, so writing to a missing file reports file not found
    // rather than write protection.
    if (it == nodes_.end() || it->second.folder) {
      error = -dos::kFileNotFound;
      return nullptr;
    }
    if (write) {
      error = -dos::kWriteProtect;
      return nullptr;
    }
    ++opens;
    return std::make_shared<File>(it->second);
  }
  std::shared_ptr<dos::DriveFile> create(dos::DosPath, uint64_t&, int& error) override {
    error = -dos::kWriteProtect;
    return nullptr;
  }
  int remove(dos::DosPath, uint64_t&) override { return -dos::kWriteProtect; }
  int remove_entry(dos::DosPath, const dos::DirEntry&, uint64_t&) override {
    return -dos::kWriteProtect;
  }
  int rename(dos::DosPath, dos::DosPath) override { return -dos::kWriteProtect; }
  bool free_space(uint64_t& avail, uint64_t& total) override {
    avail = 0;
    total = 1457664;
    return true;
  }
  void host_may_have_changed() override { ++changes_told; }
  int changes_told = 0;

 private:
  class File : public dos::DriveFile {
   public:
    explicit File(const Node& n) : node_(n) {}
    int64_t read(void* out, size_t count) override {
      if (node_.read_error) return node_.read_error;
      // The inner min stops the unsigned subtraction from wrapping when the position is past the
      // end. With 10 bytes, position 8 and count 5 it gives 2; at position 10 it gives 0, the end
      // of the file.
      size_t n = std::min(count, node_.bytes.size() - std::min(pos_, node_.bytes.size()));
      std::memcpy(out, node_.bytes.data() + pos_, n);
      pos_ += n;
      return static_cast<int64_t>(n);
    }
    int64_t write(const void*, size_t) override { return -dos::kWriteProtect; }
    int64_t position() override { return static_cast<int64_t>(pos_); }
    int64_t seek(int64_t p) override {
      pos_ = static_cast<size_t>(p);
      return p;
    }
    int64_t size() override { return static_cast<int64_t>(node_.bytes.size()); }
    int truncate_here() override { return -dos::kWriteProtect; }
    int close() override { return 0; }

   private:
    // Refers to the drive's node and copies nothing, so rewrite and a changed read_error show in
    // files already open. The drive must outlive its open files.
    const Node& node_;
    size_t pos_ = 0;
  };

  static std::string join(dos::DosPath path) {
    std::string out;
    for (const std::string& e : path) out += (out.empty() ? "" : "\\") + e;
    return out;
  }
  // GAMES\SIM gives GAMES, GAMES gives the empty root key, and the root gives itself.
  static std::string parent(const std::string& path) {
    size_t cut = path.rfind('\\');
    return cut == std::string::npos ? "" : path.substr(0, cut);
  }
  void add_folders(const std::string& path) {
    // Starts with the path itself and climbs to the root, which the constructor has already made a
    // folder.
    for (std::string p = path; !p.empty(); p = parent(p)) {
      Node& n = nodes_[p];
      n.folder = true;
    }
  }

  // A map keeps its nodes in place as others are added, so references from add_file and in open
  // files stay valid. Its order also makes listings come out sorted by path.
  std::map<std::string, Node> nodes_;
};

}  // namespace testsupport
