#include "machine/dos/write_back.h"

#include <vector>

#include "machine/dos/export_drive.h"
#include "machine/dos/host_fs.h"
#include "machine/dos/names.h"

namespace dos {

namespace {

constexpr size_t kChunk = 64 * 1024;

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The DOS names of a path below the view's folder; false when an element
// is no name DOS could hold as it stands (a long name the child made).
bool dos_names(const std::string& rel, std::vector<std::string>& out) {
  out.clear();
  for (size_t at = 0; at <= rel.size();) {
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    std::string_view element(rel.data() + at, end - at);
    std::string name = names::parse_element(element);
    if (name.empty() || name != upper(element) || names::is_device_name(name)) return false;
    out.push_back(std::move(name));
    at = end + 1;
  }
  return !out.empty();
}

std::string dos_text(const std::string& rel) {
  std::string out = upper(rel);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// A file of the view written into the drive in place of what it held.
int copy_in(Drive& drive, int root, const std::string& rel, DosPath path) {
  host::Fs& fs = host::fs();
  int in = fs.open(root, rel, false);
  if (in < 0) return -kAccessDenied;
  uint64_t old_size = 0;
  int error = 0;
  std::shared_ptr<DriveFile> out = drive.create(path, old_size, error);
  if (!out) {
    fs.close(in);
    return error < 0 ? error : -kAccessDenied;
  }
  std::vector<char> buffer(kChunk);
  int rc = 0;
  for (;;) {
    int64_t got = fs.read(in, buffer.data(), buffer.size());
    if (got <= 0) {
      if (got < 0) rc = -kAccessDenied;
      break;
    }
    int64_t put = out->write(buffer.data(), static_cast<size_t>(got));
    if (put != got) {  // a full disk takes less
      rc = put < 0 ? static_cast<int>(put) : -kAccessDenied;
      break;
    }
  }
  fs.close(in);
  // Half a file is not put in place of the whole old one.
  if (rc != 0 && out->replaces()) out->keep_old();
  int closed = out->close();
  return rc != 0 ? rc : closed < 0 ? closed : 0;
}

}  // namespace

ViewFolders::~ViewFolders() {
  if (!root_.empty()) host::scratch().remove_tree(root_);
}

const std::string& ViewFolders::root() {
  if (root_.empty()) {
    host::scratch().make_temp_folder("simpatch-views", root_);
  }
  return root_;
}

std::string ViewFolders::make_one() {
  if (root().empty()) return "";
  std::string folder = root_ + "/" + std::to_string(++made_);
  return host::scratch().make_folder(folder) == 0 ? folder : "";
}

WritableView::~WritableView() {
  if (!folder_.empty()) host::scratch().remove_tree(folder_);
}

bool WritableView::walk(Files& files, std::string& failed) const {
  host::Fs& fs = host::fs();
  int root = fs.open_root(folder_);
  if (root < 0) return false;
  std::vector<std::string> pending{""};
  bool ok = true;
  while (ok && !pending.empty()) {
    std::string rel = std::move(pending.back());
    pending.pop_back();
    int fd = fs.open_folder(root, rel);
    std::vector<host::Listed> listed;
    if (fd < 0 || fs.list(fd, listed) != 0) {
      failed = dos_text(rel);
      ok = false;
    }
    for (const host::Listed& e : listed) {
      host::Info info;
      if (!ok || fs.stat_at(fd, e.name, info, false) != 0) continue;
      std::string path = rel.empty() ? e.name : rel + "/" + e.name;
      if (info.kind == host::Kind::Folder) pending.push_back(path);
      // A link or a device the child left is nothing DOS could hold.
      if (info.kind == host::Kind::File) files[path] = Seen{info.size, info.inode, info.change_ns};
    }
    if (fd >= 0) fs.close(fd);
  }
  fs.close(root);
  return ok;
}

int WritableView::make(Drive& drive, ViewFolders& folders, std::string& failed) {
  failed.clear();
  host::Fs& fs = host::fs();
  folder_ = folders.make_one();
  if (folder_.empty()) return -kAccessDenied;
  if (int rc = export_drive(drive, folder_, failed)) return rc;
  // The copy's files are made read-only; a child of this view may write them.
  Files made;
  if (!walk(made, failed)) return -kAccessDenied;
  int root = fs.open_root(folder_);
  if (root < 0) return -kAccessDenied;
  int rc = 0;
  for (const auto& [rel, seen] : made) {
    if (fs.let_owner_write(root, rel) != 0) {
      failed = dos_text(rel);
      rc = -kAccessDenied;
      break;
    }
  }
  fs.close(root);
  // What the child starts from, as it is once writable.
  if (rc == 0 && !walk(files_, failed)) rc = -kAccessDenied;
  return rc;
}

int WritableView::write_back(Drive& drive, std::string& failed) {
  failed.clear();
  Files now;
  if (!walk(now, failed)) return -kAccessDenied;
  host::Fs& fs = host::fs();
  int root = fs.open_root(folder_);
  if (root < 0) return -kAccessDenied;
  std::vector<std::string> path;
  int rc = 0;
  // What went first, so that its room is there for what came.
  for (const auto& [rel, seen] : files_) {
    if (now.count(rel)) continue;
    uint64_t freed = 0;
    int e = dos_names(rel, path) ? drive.remove(path, freed) : -kFileNotFound;
    if (e != 0 && e != -kFileNotFound && e != -kPathNotFound) {
      failed = dos_text(rel);
      rc = e;
      break;
    }
  }
  for (auto it = now.begin(); rc == 0 && it != now.end(); ++it) {
    auto before = files_.find(it->first);
    if (before != files_.end() && before->second == it->second) continue;
    int e = dos_names(it->first, path) ? copy_in(drive, root, it->first, path) : -kAccessDenied;
    if (e != 0) {
      failed = dos_text(it->first);
      rc = e;
    }
  }
  fs.close(root);
  // Written back once: a second call finds nothing changed.
  if (rc == 0) files_ = std::move(now);
  return rc;
}

}  // namespace dos
