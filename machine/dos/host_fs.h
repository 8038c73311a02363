// The host's file system as the DOS layer's drives use it: the seam through
// which alone the DOS layer reaches host files.
//
// A drive's root is opened once; every path below it is resolved from that
// open folder without ever leaving it, in one kernel step that a change
// made meanwhile cannot slip between. A link that stays inside the root is
// followed; one that leads out of it (or would climb above it) leads
// nowhere, as if the entry were not there.
//
// Paths below a root are host names joined by '/' ("GAMES/Flight Sims"),
// "" for the root itself. Results are 0 (or a count, or a descriptor) for
// success and a negated errno for failure.
//
// The host library (machine/host/) implements it and installs itself
// before the program starts; a call of the base class goes to the host's.
// Tests put a double of their own in place of the host (set_fs), to fail a
// given call or to count calls, and leave the rest to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// A DOS create over an existing host file: the new bytes go to a new host
// file beside it, which takes the old one's place only when it is closed and
// on the disk. At every moment the host holds the old file or the whole new
// one, whatever ends the run.
class Replacement {
 public:
  // Not put in place: the new file goes, the old one stays.
  virtual ~Replacement() = default;

  virtual int fd() const = 0;
  // `bytes` more written: the disk gets them in the background, so that
  // little is left to wait for at the close, and space is taken for the
  // next ones a piece at a time.
  virtual void wrote(size_t bytes) = 0;
  // Onto the disk, then in the old file's place. False when a step fails:
  // the old file stays as it was and the new one goes.
  virtual bool put_in_place() = 0;
  // The new file opened again for reading (the same path opened while it
  // is written); -1 when it cannot be.
  virtual int open_for_reading() const = 0;

  // An old file replaced by the rename stays open (unlinked, its blocks
  // still taken) until a thread of its own closes it, so that the program
  // does not wait while the kernel frees a large file. This waits until
  // every such file is closed and its space free again: for a count of the
  // free space, or a write that found the disk full. True when there was
  // any to wait for.
  static bool settle();
};

}  // namespace dos

namespace dos::host {

enum class Kind : uint8_t { File, Folder, Link, Other };

// One entry of a folder as the host lists it (in the host's own order).
struct Listed {
  std::string name;
  Kind kind = Kind::Other;  // Other also when the host did not say
};

struct Info {
  Kind kind = Kind::Other;
  bool writable = false;  // the owner may write it
  bool executable = false;
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t change_ns = 0;  // the last change of its data or state, which no one can set back
  // Hidden, system and archive as the host keeps them for DOS (the
  // user.DOSATTRIB extended attribute), when asked for and present.
  std::optional<uint8_t> dos_attrib;
};

class Fs {
 public:
  virtual ~Fs() = default;

  // A drive's root folder (the mount path itself may be a link): a
  // descriptor, or -errno.
  virtual int open_root(const std::string& host_path);
  // The root's real path, as absolute links are compared with it.
  virtual std::string real_path(int root);

  // A folder below the root opened for listing: a descriptor, or -errno.
  // (The root may be any folder opened here, for a path below it.)
  virtual int open_folder(int root, std::string_view rel);
  // A folder's entries in the host's order, without "." and ".." (read
  // once, from a folder just opened).
  virtual int list(int folder, std::vector<Listed>& out);
  // An entry of an open folder, a link not followed (kind Link).
  virtual int stat_at(int folder, std::string_view name, Info& out, bool attributes);
  // What an open file or folder is.
  virtual int stat_open(int fd, Info& out);
  // What a path below the root leads to, links inside followed.
  virtual int stat(int root, std::string_view rel, Info& out, bool attributes);

  // Files. open: for reading, or reading and writing. create: a new file
  // (exclusive: never over anything of that name) or an existing one cut
  // to nothing; executable gives it the host's execute bits.
  virtual int open(int root, std::string_view rel, bool write);
  virtual int create(int root, std::string_view rel, bool exclusive, bool executable);
  // Over an existing file below the root (a link inside followed): a new
  // file beside it that takes its place at the close; nullptr when the
  // host gives none.
  virtual std::unique_ptr<Replacement> replace(int root, std::string_view rel, bool executable);
  // Gives a plain file below the root the host's execute bits (the
  // owner's, and group's and others' where they may read it), through its
  // own descriptor; 0 when it has them already.
  virtual int make_executable(int root, std::string_view rel);
  // Gives a plain file below the root its owner's write permission,
  // through its own descriptor.
  virtual int let_owner_write(int root, std::string_view rel);
  // Makes a folder below the root where missing: 0 when one is there after.
  virtual int make_folder_at(int root, std::string_view rel);
  virtual int remove(int root, std::string_view rel);
  virtual int rename(int root, std::string_view from, std::string_view to);
  virtual int free_space(int root, uint64_t& avail, uint64_t& total);

  // An open file.
  virtual int64_t read(int fd, void* out, size_t count);
  virtual int64_t write(int fd, const void* data, size_t count);
  virtual int64_t seek(int fd, int64_t offset, int whence);
  virtual int truncate(int fd, uint64_t size);
  virtual int size(int fd, uint64_t& out);
  virtual int close(int fd);

  // Waits for the old files replaced to be closed (Replacement::settle).
  virtual bool settle_replacements();
  // Whether the kernel resolves paths beneath a folder in one step; false
  // where the walk from the root is used instead (or a test forces it).
  virtual bool resolves_in_one_step();
  virtual void force_walk(bool on);
};

// The machine's own folders outside every drive (its drive, TEMP, the
// copies of disks shown to children), by whole host paths: no drive's root
// bounds them, so they are no part of the drives' seam. Results as above.
class Scratch {
 public:
  virtual ~Scratch() = default;
  // A fresh folder in the host's temporary folder (TMPDIR, else /tmp),
  // named `prefix` and a unique tail; `path` is set to it.
  virtual int make_temp_folder(std::string_view prefix, std::string& path) = 0;
  virtual int make_folder(const std::string& path) = 0;
  virtual int remove_tree(const std::string& path) = 0;
  // Writes a whole file (made or cut to nothing) at a host path.
  virtual int write_whole(const std::string& path, std::string_view bytes) = 0;
  // Sets the modification time (seconds) of an entry at a host path and,
  // with read_only, takes its write permission away (copies made for
  // children, which must not take their writes for kept).
  virtual int set_stamp(const std::string& path, int64_t mtime, bool read_only) = 0;
};

// The file system the DOS layer uses now.
Fs& fs();
// Tests: a double in place of the host (nullptr: the host again).
void set_fs(Fs* replacement);
// The machine's own folders.
Scratch& scratch();

// The host library's implementations, installed once before the program
// runs. Without them every call fails (-ENOSYS).
void install(Fs* files, Scratch* folders);

// The host's (never a double's): whether paths resolve in one kernel step.
bool resolves_in_one_step();
void force_walk(bool on);

}  // namespace dos::host
