// The host folders the DOS layer has read, kept as a tree while the host
// shows no change in them. Every DOS call resolves its path a folder at a
// time from the drive's root; without this each call would read and name
// every folder on its path again.
//
// A folder is kept while the kernel reports no change in it (one inotify
// watch a folder; the reports are taken in before a lookup, and only after
// the kernel's signal that some are queued where that signal can be had),
// so a change made by anyone is seen by the next lookup. Where no watch can
// be had (the host refuses one,
// or the setting turns watching off) a folder is checked against its stamp
// (device, inode, times, size, link count) at every lookup instead, and is
// not kept while it is younger than two seconds, as its times could hide a
// second change in the same tick. A folder holding a symbolic link is never
// kept: the link's target can change while the folder does not.
//
// A listing of folders has the sub-folders of those it lists read ahead on
// two threads of the cache's own (a search lists them next); everything
// else is this thread's.
#pragma once

#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "machine/dos/dos_machine.h"

namespace dos {

// A drive root's real host path, found only when a link asks for it: a
// tree without links never pays for it.
class RootReal {
 public:
  explicit RootReal(const std::string& root) : root_(root) {}
  const std::string& get();

 private:
  const std::string& root_;
  std::string real_;
  bool found_ = false;
};

// One host folder read as DOS sees it, in host-sorted order (not yet in
// listing order). Entries that are not files or folders, links that lead
// out of the drive, names DOS cannot open and device names are left out.
// Without details only names and the directory bit are filled (lookups).
// False when the folder cannot be read.
// Without attributes the hidden, system and archive bits kept on the host
// are not read (files get archive).
// opened, when given, is the folder already open (and stays open).
bool read_host_folder(const std::string& host_dir, RootReal& root_real, bool details,
                      std::vector<DirEntry>& out, bool* saw_link = nullptr,
                      struct stat* self = nullptr, bool attributes = true, int opened = -1);

// DOS's packed date and time of a host time.
void dos_stamp(time_t t, uint16_t& date, uint16_t& time);

// The details (attributes, size, date) of one entry of a host folder, its
// names already known; false when it is no longer a file or folder there.
// dir_fd, when given, is that folder held open.
bool fill_details(const std::string& host_dir, DirEntry& entry, bool attributes = true,
                  int dir_fd = -1);

class FolderCache {
 public:
  struct Node;
  // Entries by DOS name, for lookups: names and folder bits only.
  using Names = std::vector<DirEntry>;
  using Children = std::vector<std::unique_ptr<Node>>;  // sorted by host name

  FolderCache(bool watch, size_t most_folders, bool read_ahead = true);
  ~FolderCache();
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // Takes in what the host reported since the last call: call once before
  // a lookup.
  void take_changes();
  // The node of a drive's root folder.
  Node* root(const std::string& host_root);
  // A folder's entries by DOS name; nullptr when it cannot be read.
  const Names* names(Node* folder, RootReal& root_real);
  // The entry of a DOS name in names (nullptr: none).
  static const DirEntry* find(const Names& names, std::string_view dos_name);
  // The node of a sub-folder of a folder whose names were just taken.
  Node* child(Node* folder, const std::string& host_name);
  // The node of the folder a lookup ended at last, when it is this host
  // folder (a folder just resolved); nullptr otherwise.
  Node* node_at(const std::string& host_dir) const;
  // A folder's names when they are known to be as the host has them now
  // (nullptr otherwise): no host call when the folder is watched.
  const Names* kept_names(Node* folder);
  // The folder's own modification time when it was read, while its names
  // are kept.
  const timespec* kept_mtime(Node* folder);
  std::string host_path(const Node* folder) const;
  void host_path(const Node* folder, std::string& out) const;

  // Changes reported so far: a snapshot of a watched folder is as the host
  // is now while this stays the same.
  uint64_t change_count() const { return changes_; }
  // Bumped by every change reported and every folder dropped: a path that
  // went through watched, kept folders only leads to the same place while
  // this stays the same.
  uint64_t shape() const { return shape_; }
  // Whether the host reports every change of this folder and its names are
  // kept.
  static bool steady(const Node* folder);
  // A folder a lookup starts from without asking its names counts as used
  // (and with it the folders above it), so room is never made by dropping it.
  void touch(Node* folder);
  // The folder node_at() answers for, as a lookup that ended there sets it.
  void remember(Node* folder, const std::string& host_path) {
    last_ = folder;
    last_path_ = host_path;
  }
  // Whether the host reports every change of this folder (read through
  // names() and kept since).
  bool watched(const std::string& host_dir) const;
  // The folder held open, while the host reports every change of it; -1
  // otherwise. What lies in it can be reached from there.
  int open_folder(const Node* folder) const;

  // The sub-folders of these folders (just read, and watched) are read on
  // threads of their own, each watched before it is read: a search lists
  // the folders it has just listed next. What a report of a change shows
  // may be out of date is read again when asked for.
  void read_ahead(std::span<Node* const> folders);

  // Tests: folders kept now.
  size_t size() const { return count_; }
  // Tests: has every folder waiting read ahead, and waits until it is.
  void settle_reading_ahead();
  // Tests: folders whose names were taken from reading ahead so far.
  size_t taken_from_ahead() const { return taken_ahead_; }

 private:
  struct Ahead;
  using AheadPtr = std::shared_ptr<Ahead>;
  void read_ahead_loop();
  bool take_ahead(Node* node);
  void drop_ahead(Node* node);
  bool unlist_ahead_watch(const Ahead& job);
  void retire_ahead(const AheadPtr& job);
  void clean_ahead();
  void mark_ahead_stale(int wd);
  void drop_gone_children(Node* node);
  void read(Node* node, RootReal& root_real);
  bool fresh(Node* node);
  void drop_children(Node* node);
  void drop_child(Node* node, std::string_view host_name);
  void forget(Node* node);
  void forget_all();
  void make_room();
  void keep_open(Node* node, int fd, const std::string& path);
  void close_folder(Node* node);
  void prune(Node* node, uint64_t recent);
  static uint64_t latest_use(Node* node);

  int fd_ = -1;             // inotify, -1 when the host gives none
  bool signalled_ = false;  // the kernel signals owner_ of each change
  pthread_t owner_{};
  uint64_t seen_news_ = 0;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> roots_;
  std::unordered_multimap<int, Node*> by_watch_;  // a folder seen at two paths shares one
  // Folders held open, the next to make way at open_next_. A search goes
  // breadth first: a folder is listed, and its sub-folders opened, about
  // as many folders after it was read as the search is wide.
  static constexpr size_t kMostOpenFolders = 4096;
  static constexpr size_t kFilesKeptFree = 256;
  std::vector<Node*> open_;
  std::vector<std::string> open_paths_;  // their host paths, by the same place
  size_t open_next_ = 0;
  Node* last_ = nullptr;
  std::string last_path_;
  uint64_t changes_ = 0;
  uint64_t shape_ = 0;
  uint64_t uses_ = 0;
  size_t count_ = 0;
  size_t most_ = 0;

  // Reading ahead. Jobs waiting, being read and read but not yet taken are
  // counted by ahead_ (this thread only); the rest is shared, under
  // ahead_mutex_.
  static constexpr size_t kMostAhead = 4096;
  static constexpr int kAheadThreads = 2;
  static constexpr size_t kAheadBatch = 32;
  bool read_ahead_ = true;
  std::mutex ahead_mutex_;
  std::condition_variable ahead_work_;  // a job waits, or the threads stop
  std::condition_variable ahead_done_;  // a job was read
  std::deque<AheadPtr> ahead_queue_;
  std::unordered_multimap<int, Ahead*> ahead_watches_;  // jobs by the watch they took
  std::vector<AheadPtr> ahead_dropped_;  // read after they were given up: watches to remove
  std::vector<std::thread> ahead_threads_;
  size_t ahead_busy_ = 0;  // jobs being read
  int ahead_idle_ = 0;     // reading threads waiting for jobs
  bool ahead_stop_ = false;
  size_t ahead_ = 0;
  size_t taken_ahead_ = 0;
};

}  // namespace dos
