// Starting programs: DOS programs through the emulator, host programs
// directly.
#include <array>
#include <chrono>
#include <cstring>
#include <vector>

#include "machine/dos/disk_kind.h"
#include "machine/dos/drive.h"
#include "machine/dos/export_drive.h"
#include "machine/dos/fresh_names.h"
#include "machine/dos/host_drive.h"
#include "machine/dos/host_fs.h"
#include "machine/dos/write_back.h"
#include "machine/input/devices.h"
#include "machine/machine.h"
#include "machine/shell/shell_internal.h"
#include "machine/shell/shell_machine.h"

namespace shell::detail {

namespace {

// The program file a command word names: as given when it has an extension,
// else NAME.COM, NAME.EXE, NAME.BAT; in the named folder, or in the current
// folder and then along PATH.
dos::ResolvedPtr find_program(std::string_view word) {
  dos::Dos& d = dos_layer();
  auto [folder, name] = split_last(word);
  if (name.empty() || has_wildcards(name)) return nullptr;
  std::vector<std::string> names;
  if (name.find('.') != name.npos) {
    std::string ext = upper(name.substr(name.find('.') + 1));
    if (ext != "COM" && ext != "EXE" && ext != "BAT") return nullptr;
    names.push_back(name);
  } else {
    for (const char* ext : {".COM", ".EXE", ".BAT"}) names.push_back(name + ext);
  }
  std::vector<std::string> folders{folder};
  if (folder.empty()) {
    if (const char* path = dos::env("PATH")) {
      std::string_view rest(path);
      while (!rest.empty()) {
        size_t cut = rest.find(';');
        std::string entry(trim(rest.substr(0, cut)));
        if (!entry.empty()) folders.push_back(entry.back() == '\\' ? entry : entry + "\\");
        rest = cut == rest.npos ? std::string_view() : rest.substr(cut + 1);
      }
    }
  }
  for (const std::string& f : folders) {
    // Each folder's drive is read first, so an empty floppy drive raises
    // its device error; a folder whose drive fails is passed over.
    int drive = f.size() >= 2 && f[1] == ':' ? std::toupper(static_cast<unsigned char>(f[0])) - 'A'
                                             : d.current_drive();
    if (drive < 0 || drive > 25 || !d.drive_exists(drive) || d.check_access(drive, false) < 0)
      continue;
    for (const std::string& n : names) {
      dos::ResolvedPtr r = d.resolve(f + n);
      if (r && r->exists && !r->is_directory && !r->is_device) return r;
    }
  }
  return nullptr;
}

// Whether the disk in a drive now is a host folder (an image or an archive
// is not); an empty drive counts as one.
bool folder_disk(int drive) {
  dos::Drive* disk = dos_layer().drive(drive);
  return !disk || dynamic_cast<dos::HostDrive*>(disk) != nullptr;
}

std::string joined(const std::vector<std::string>& elements) {
  std::string out;
  for (const std::string& e : elements) out += "/" + e;
  return out;
}

// The drives as a child sees them, with the host folders of the disks it
// is shown as copies (by drive; empty for the others).
struct ChildDrives {
  child::Surroundings where;
  std::array<std::string, 26> copies;
  // The disks shown as views the child may write, by drive.
  std::array<std::unique_ptr<dos::WritableView>, 26> views;
  // Where a DOS path the machine resolved lies for the child.
  std::string host_path(const dos::Resolved& r) const {
    const std::string& copy = copies[static_cast<size_t>(r.drive)];
    return copy.empty() ? r.host_path : copy + joined(r.elements);
  }
};

// Where a child starts: the host folder of the DOS current folder, held
// open through the drive where it is a host folder (so that a link swapped
// in after the look cannot lead it elsewhere), and its path as the child's
// sandbox shows it. Without a folder DOS reaches, the drive's root.
struct ChildFolder {
  std::string path;
  int fd = -1;
  ChildFolder() = default;
  ChildFolder(const ChildFolder&) = delete;
  ChildFolder& operator=(const ChildFolder&) = delete;
  ~ChildFolder() {
    if (fd >= 0) dos::host::fs().close(fd);
  }
};

// 0, or -1 with the reason when the current folder cannot be opened.
int host_folder_of_current(const ChildDrives& drives, ChildFolder& out, std::string& why) {
  dos::Dos& d = dos_layer();
  int drive = d.current_drive();
  std::string dos_folder = drive_prefix(drive) + d.current_folder(drive);
  dos::ResolvedPtr r = d.resolve(dos_folder);
  const std::string& copy = drives.copies[static_cast<size_t>(drive)];
  if (!r || !r->exists) {
    if (!copy.empty()) {
      out.path = copy;
    } else if (std::optional<std::string> root = d.drive_host_root(drive)) {
      out.path = *root;
    } else {
      out.path = d.own_drive_host_folder();  // never a host folder outside the drives
    }
    return 0;
  }
  out.path = drives.host_path(*r);
  if (!copy.empty()) return 0;  // the machine's own folder
  auto* disk = dynamic_cast<dos::HostDrive*>(d.drive(drive));
  if (!disk) return 0;
  int fd = disk->open_folder(r->elements);
  if (fd < 0) {
    why = "Not started: " + dos_folder + " cannot be opened";
    return -1;
  }
  out.fd = fd;
  return 0;
}

std::string current_dos_folder() {
  dos::Dos& d = dos_layer();
  int drive = d.current_drive();
  return drive_prefix(drive) + d.current_folder(drive);
}

// The host folder of the machine's TEMP, made when missing.
std::optional<std::string> temp_host_folder() {
  dos::Dos& d = dos_layer();
  std::string own = std::string(1, d.own_drive()) + ":\\TEMP";
  if (dos::ResolvedPtr r = d.resolve(own); r && r->exists && r->is_directory) return r->host_path;
  int root = dos::host::fs().open_root(d.own_drive_host_folder());
  if (root < 0) return std::nullopt;
  int made = dos::host::fs().make_folder_at(root, "TEMP");
  dos::host::fs().close(root);
  if (made != 0) return std::nullopt;
  return d.own_drive_host_folder() + "/TEMP";
}

// A path of the current folder or a child's command line, when the child
// would reach another host entry behind it than the machine does: the
// machine keeps the names it first gave for the whole run, a child names
// each folder afresh in the host's listing order. Empty when all agree.
std::string path_that_differs(const std::string& here, std::string_view tail, bool dos_child) {
  dos::Dos& d = dos_layer();
  auto normal = [](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  auto differs = [&](const std::string& dos_path) {
    dos::ResolvedPtr r = d.resolve(dos_path);
    if (r && r->is_device) return false;
    int drive = r ? r->drive
                  : (dos_path.size() >= 2 && dos_path[1] == ':'
                         ? std::toupper(static_cast<unsigned char>(dos_path[0])) - 'A'
                         : d.current_drive());
    const std::string* root = drive >= 0 && drive < 26 ? d.host_root(drive) : nullptr;
    if (!root) return false;
    // A disk shown as a copy has the names DOS gives, and only those.
    if (!folder_disk(drive)) return false;
    // The path from the drive's root, as the machine reads it.
    std::string full = dos_path;
    if (full.size() < 2 || full[1] != ':') full = drive_prefix(drive) + full;
    std::string rest = full.substr(2);
    if (rest.empty() || (rest[0] != '\\' && rest[0] != '/')) {
      std::string folder = d.current_folder(drive);
      rest = folder + (folder.back() == '\\' ? "" : "\\") + rest;
    }
    std::optional<std::string> fresh = dos::fresh::resolve(*root, rest, dos_child);
    if (fresh) fresh = normal(*fresh);
    // Missing for the machine: the child must not find a host entry there.
    if (!r) return fresh.has_value();
    return !fresh || *fresh != normal(r->host_path);
  };
  if (differs(here)) return here;
  for (const std::string& arg : split_arguments(tail)) {
    if (arg.empty() || arg[0] == '/') continue;
    bool path_like = arg.find_first_of(":\\") != std::string::npos;
    if (!path_like) {
      dos::ResolvedPtr r = d.resolve(arg);
      if (!r || !r->exists) continue;
    }
    if (differs(arg)) return arg;
  }
  return "";
}

// Why a child is not started: on the console and, as one line, on the
// host's standard error, since the screen may not show it for long.
void tell_not_started(const std::string& why) {
  Output::error(why + "\r\n");
  if (mach::Frontend* f = machine().frontend()) f->problem(why);
}

// A copy of the disk in a drive as a host folder; nullopt, told as the
// reason a child is not started, when the disk cannot be read whole.
std::optional<std::string> copy_of_disk(int drive, const std::string& disk_path, dos::Drive& disk) {
  int error = 0;
  std::string failed;
  std::optional<std::string> copy = machine().shell().disk_copies().copy_of(
      disk_path, child::runner().disk_version(disk_path), disk, error, failed);
  if (!copy)
    tell_not_started("Not started: " + drive_prefix(drive) + "\\" + failed +
                     " cannot be read for child programs");
  return copy;
}

// The other disks of a floppy drive the emulator can mount as images, in
// the order its disk change goes through them from the inserted one.
std::vector<std::string> more_images(int drive, bool read_only) {
  std::vector<std::string> out;
  dos::Dos& d = dos_layer();
  char letter = static_cast<char>('A' + drive);
  int count = d.disk_count(letter), inserted = d.inserted_disk(letter);
  for (const mach::DriveSetting& s : machine().settings().drives) {
    if (s.letter != letter || static_cast<int>(s.folders.size()) != count) continue;
    for (int i = 1; i < count; ++i) {
      const std::string& path = s.folders[static_cast<size_t>((inserted + i) % count)];
      std::string why;
      if (dos::file_disk_kind(path) == dos::DiskKind::Image &&
          child::runner().emulator_image_mount(path, read_only, why) == child::ImageMount::Floppy)
        out.push_back(path);
    }
  }
  return out;
}

// How a child is shown a drive's disk: a host folder as it is; an image
// the emulator mounts itself, for a DOS child; a writable view of an image
// the machine may write (a host child, or an image the emulator cannot
// mount), whose changes are written back after the child; else a read-only
// copy (an archive, a read-only disk), where a child's write fails as on a
// write-protected disk instead of being lost.
enum class DiskWay { Folder, FloppyImage, HardDiskImage, View, Copy };

DiskWay disk_way(int drive, bool dos_child) {
  dos::Dos& d = dos_layer();
  if (folder_disk(drive)) return DiskWay::Folder;
  std::optional<std::string> root = d.drive_host_root(drive);
  if (!root || dos::file_disk_kind(*root) != dos::DiskKind::Image) return DiskWay::Copy;
  using child::ImageMount;
  std::string why;
  switch (child::runner().emulator_image_mount(*root, d.drive_read_only(drive), why)) {
    case ImageMount::Floppy:
      return dos_child ? DiskWay::FloppyImage : DiskWay::View;
    case ImageMount::HardDisk:
      return dos_child ? DiskWay::HardDiskImage : DiskWay::View;
    case ImageMount::Refused:
      return DiskWay::View;
    case ImageMount::ReadOnly:
      break;
  }
  return DiskWay::Copy;
}

// The drives as a child sees them; DOS children see the own drive under
// `own_letter`. nullopt, with the reason told, when a disk cannot be shown.
std::optional<ChildDrives> child_drives(char own_letter, bool dos_child) {
  dos::Dos& d = dos_layer();
  const mach::Settings& settings = machine().settings();
  ChildDrives out;
  child::Surroundings& where = out.where;
  where.sandbox = settings.sandbox_children;
  int own = d.own_drive() - 'A';
  for (int drive = 0; drive < 26; ++drive) {
    if (!d.drive_exists(drive)) continue;
    std::optional<std::string> root =
        drive == own ? std::optional(d.own_drive_host_folder()) : d.drive_host_root(drive);
    if (!root) continue;  // an empty floppy drive stays empty
    child::Drive c;
    c.letter = static_cast<char>(drive == own ? own_letter : 'A' + drive);
    c.host_root = *root;
    c.own = drive == own;
    c.floppy = !c.own && d.drive_kind(drive) == mach::DriveKind::Floppy;
    c.read_only = d.drive_read_only(drive);
    for (const mach::DriveSetting& s : settings.drives)
      if (s.letter - 'A' == drive) c.free_kb = s.free_kb;
    c.folder = d.current_folder(drive);
    switch (c.own ? DiskWay::Folder : disk_way(drive, dos_child)) {
      case DiskWay::Folder:
        break;
      case DiskWay::FloppyImage:
        c.media = child::Drive::Media::FloppyImage;
        if (c.floppy) c.more_images = more_images(drive, c.read_only);
        break;
      case DiskWay::HardDiskImage:
        c.media = child::Drive::Media::HardDiskImage;
        break;
      case DiskWay::View: {
        auto view = std::make_unique<dos::WritableView>();
        std::string failed;
        if (view->make(*d.drive(drive), machine().shell().view_folders(), failed) != 0) {
          tell_not_started("Not started: " + drive_prefix(drive) + "\\" + failed +
                           " cannot be read for child programs");
          return std::nullopt;
        }
        c.host_root = view->folder();
        c.free_kb.reset();
        out.copies[static_cast<size_t>(drive)] = view->folder();
        out.views[static_cast<size_t>(drive)] = std::move(view);
        break;
      }
      case DiskWay::Copy: {
        std::optional<std::string> folder = copy_of_disk(drive, *root, *d.drive(drive));
        if (!folder) return std::nullopt;
        c.host_root = *folder;
        c.read_only = true;
        c.free_kb.reset();
        out.copies[static_cast<size_t>(drive)] = *folder;
        break;
      }
    }
    where.drives.push_back(std::move(c));
  }
  return out;
}

// After a child: what it changed in the views reaches their disks. A
// change that cannot (the disk full, a name DOS cannot hold) means the
// child's work did not reach the disk: not done, whatever it said.
int write_back(ChildDrives& drives, int status) {
  if (status < 0) return status;  // never started: nothing changed
  dos::Dos& d = dos_layer();
  for (size_t drive = 0; drive < drives.views.size(); ++drive) {
    if (!drives.views[drive]) continue;
    std::string failed;
    if (drives.views[drive]->write_back(*d.drive(static_cast<int>(drive)), failed) != 0) {
      tell_not_started("Not done: " + drive_prefix(static_cast<int>(drive)) + "\\" + failed +
                       " could not be written back to its disk");
      status = -1;
    }
    d.drive(static_cast<int>(drive))->host_may_have_changed();
  }
  return status;
}

// What a program file is: 1 a host program (an ELF file or a #! script),
// 0 a DOS program, -1 when its first bytes cannot be read. Read through its
// drive, as every file the machine opens, so that a link swapped in on the
// way leads nowhere instead of to another kind of program.
int program_kind(const dos::Resolved& program) {
  dos::Drive* disk = dos_layer().drive(program.drive);
  int error = 0;
  std::shared_ptr<dos::DriveFile> file =
      disk ? disk->open(program.elements, false, error) : nullptr;
  if (!file) return -1;
  char head[4] = {};
  int64_t got = file->read(head, sizeof head);
  file->close();
  if (got < 0) return -1;
  return (got >= 4 && std::memcmp(head,
                                  "\x7f"
                                  "ELF",
                                  4) == 0) ||
                 (got >= 2 && head[0] == '#' && head[1] == '!')
             ? 1
             : 0;
}

// A child that cannot be started (its reason told, when not told yet): the
// command's status is -1, which no program's exit gives.
int not_started(const std::string& why, Output& out) {
  if (!why.empty()) tell_not_started(why);
  out.error(kBadCommand);
  return -1;
}

// What of a child's output the console draws: at most every 20 ms, the
// last screenful of what came since; the rest would scroll past unseen.
class ChildConsole {
 public:
  explicit ChildConsole(Output& out) : out_(out) {}
  void add(std::string_view text) {
    if (out_.redirected()) {
      out_.add(text);
      return;
    }
    pending_ += text;
    if (pending_.size() > 2 * kScreen) pending_.erase(0, pending_.size() - kScreen);
    auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    if (now - drawn_at_ >= 20) {
      drawn_at_ = now;
      flush();
    }
  }
  void flush() {
    if (pending_.empty()) return;
    std::string_view text = pending_;
    if (text.size() > kScreen) text.remove_prefix(text.size() - kScreen);
    size_t ends = 0;
    for (size_t i = text.size(); i-- > 0;)
      if (text[i] == '\n' && ++ends > kRows) {
        text.remove_prefix(i + 1);
        break;
      }
    Output::draw(text);
    pending_.clear();
  }

 private:
  static constexpr size_t kRows = 25, kScreen = 25 * 80;
  Output& out_;
  std::string pending_;
  uint64_t drawn_at_ = 0;
};

// The parent's side while a child runs: its output to the console, and the
// user's second request to stop, or a host signal, ends it.
child::Watch watch_for(ChildConsole& console) {
  // The screen as it is now shows before the child starts, however soon
  // the child's first output or the first poll comes.
  mach::Machine& m = machine();
  if (m.frontend()) m.frontend()->busy();
  child::Watch watch;
  watch.output = [&console](std::string_view text) { console.add(text); };
  watch.stop = [] {
    mach::Machine& m = machine();
    if (m.frontend() && m.frontend()->busy()) return true;
    return m.keyboard().break_requested();
  };
  return watch;
}

int finish_child(const child::Outcome& outcome, Output& out) {
  using End = child::Outcome::End;
  if (outcome.end == End::NotStarted)
    return not_started(
        outcome.why.empty() ? "Not started: the child program cannot be started" : outcome.why,
        out);
  if (outcome.end == End::Ended) return 1;
  return outcome.status < 0 ? 1 : outcome.status;
}

int run_host_program(const dos::Resolved& program, std::string_view tail, Output& out) {
  std::optional<ChildDrives> drives = child_drives(dos_layer().own_drive(), false);
  if (!drives) return not_started("", out);
  child::HostProgram p;
  p.path = drives->host_path(program);
  p.args = split_arguments(tail);
  ChildFolder folder;
  if (std::string why; host_folder_of_current(*drives, folder, why) < 0)
    return not_started(why, out);
  p.folder = folder.path;
  p.folder_fd = folder.fd;
  p.dos_folder = current_dos_folder();
  // On DOS the extension makes a program; a program file that lost its host
  // execute permission (copied by a tool that does not keep it) gets it back,
  // on the file the machine reaches (a copy's is ours already).
  if (auto* disk = dynamic_cast<dos::HostDrive*>(dos_layer().drive(program.drive));
      disk && drives->copies[static_cast<size_t>(program.drive)].empty()) {
    if (disk->make_executable(program.elements) != 0)
      return not_started("Not started: " + program.dos_path + " cannot be made a program", out);
  }
  ChildConsole console(out);
  child::Outcome outcome = child::runner().run_host(drives->where, p, watch_for(console));
  console.flush();
  return write_back(*drives, finish_child(outcome, out));
}

// What the run may put in the drives, shown to the emulator from its start:
// every disk of every drive (a floppy's later ones too), and the folder of
// disk copies.
std::vector<std::pair<std::string, bool>> shown_later() {
  std::vector<std::pair<std::string, bool>> out;
  for (const mach::DriveSetting& s : machine().settings().drives)
    for (const std::string& disk : s.folders)
      out.emplace_back(disk, s.read_only || dos::file_disk_kind(disk) == dos::DiskKind::Archive);
  const std::string& copies = machine().shell().disk_copies().folder();
  if (!copies.empty()) out.emplace_back(copies, true);
  // The folder of the views a child may write, made now where a drive holds
  // an image: an emulator started before the first view shows it already.
  bool images = false;
  for (const mach::DriveSetting& s : machine().settings().drives)
    for (const std::string& disk : s.folders)
      images = images || dos::file_disk_kind(disk) == dos::DiskKind::Image;
  if (images) {
    const std::string& views = machine().shell().view_folders().root();
    if (!views.empty()) out.emplace_back(views, false);
  }
  return out;
}

// The emulator keeps its own shell on Z:, so the machine's own drive goes
// under a free letter there.
int own_letter_for_emulator() {
  dos::Dos& d = dos_layer();
  int own = d.own_drive() - 'A';
  auto used = [&](int drive) { return drive != own && d.drive_exists(drive); };
  if (own == 25 || used(own)) {
    for (int l = 24; l >= 2; --l)
      if (!used(l)) return l;
  }
  return own;
}

// A DOS program as the emulator is to run it, with the machine's drives
// under their letters there.
child::DosProgram dos_program(const std::string& temp, const dos::Resolved& program,
                              std::string_view tail) {
  dos::Dos& d = dos_layer();
  int own = d.own_drive() - 'A', own_letter = own_letter_for_emulator();
  auto letter_for = [&](int drive) {
    return static_cast<char>('A' + (drive == own ? own_letter : drive));
  };
  child::DosProgram p;
  p.emulator = machine().settings().dosbox;
  p.temp_folder = temp;
  p.temp_letter = letter_for(own);
  p.current_letter = letter_for(d.current_drive());
  std::string program_path = program.dos_path;
  program_path[0] = letter_for(program.drive);
  p.command = program_path + std::string(tail);
  p.also_shown = shown_later();
  return p;
}

int run_dos_program(const dos::Resolved& program, std::string_view tail, Output& out) {
  std::optional<std::string> temp = temp_host_folder();
  if (!temp) return not_started("Not started: no folder for the emulator's files", out);
  child::DosProgram p = dos_program(*temp, program, tail);
  std::optional<ChildDrives> drives = child_drives(p.temp_letter, true);
  if (!drives) return not_started("", out);
  ChildConsole console(out);
  child::Outcome outcome =
      child::runner().session_serves(p.emulator)
          ? machine().shell().dos_session().run(drives->where, p, watch_for(console))
          : child::runner().run_dos(drives->where, p, watch_for(console));
  console.flush();
  return write_back(*drives, finish_child(outcome, out));
}

}  // namespace

void prepare_program(std::string_view path) {
  dos::Dos& d = dos_layer();
  dos::ResolvedPtr program = d.resolve(path);
  if (!program || !program->exists || program->is_directory || program->is_device ||
      program_kind(*program) != 0 || !child::runner().session_serves(machine().settings().dosbox))
    return;
  std::optional<std::string> temp = temp_host_folder();
  if (!temp) return;
  child::DosProgram p = dos_program(*temp, *program, "");
  child::Surroundings where;
  where.sandbox = machine().settings().sandbox_children;
  int own = d.own_drive() - 'A';
  child::Drive own_drive;
  own_drive.letter = p.temp_letter;
  own_drive.host_root = d.own_drive_host_folder();
  own_drive.own = true;
  own_drive.read_only = d.drive_read_only(own);
  own_drive.folder = d.current_folder(own);
  where.drives.push_back(own_drive);
  std::string why;
  machine().shell().dos_session().start(where, p, why);
}

int check_program(std::string_view program_file, std::string_view folder, std::string_view tail,
                  std::string& why) {
  dos::Dos& d = dos_layer();
  dos::ResolvedPtr program = d.resolve(program_file);
  if (!program || !program->exists || program->is_directory) return 0;  // its copy says so
  int kind = program_kind(*program);
  if (kind < 0) {
    why = "Not started: " + program->dos_path + " cannot be read";
    return -1;
  }
  const mach::Settings& settings = machine().settings();
  if (settings.sandbox_children) {
    std::string reason;
    if (!child::runner().sandbox_available(reason)) {
      why = child::runner().sandbox_refusal(reason);
      return -2;
    }
  }
  if (kind == 0 && child::runner().find_on_path(settings.dosbox).empty()) {
    why = "Not started: DOS programs run through DOSBox, and " + settings.dosbox +
          " is not found (--dosbox names it)";
    return -3;
  }
  // The folder it runs in must be one it can write; one that is not there
  // yet is for the copy into it to find.
  std::string here(folder);
  while (here.size() > 3 && here.back() == '\\') here.pop_back();
  dos::ResolvedPtr r = d.resolve(here);
  if (!r || !r->exists || !r->is_directory) return 1;
  if (!d.drive_read_only(r->drive) && disk_way(r->drive, kind == 0) == DiskWay::Copy) {
    why = "Not started: child programs can only read the disk in " + drive_prefix(r->drive);
    return -4;
  }
  std::string differs = path_that_differs(r->dos_path, tail, kind == 0);
  if (!differs.empty()) {
    why = "Not started: " + differs + " is another folder for child programs";
    return -5;
  }
  return 1;
}

int run_program(std::string_view word, std::string_view tail, Output& out) {
  dos::ResolvedPtr program = find_program(word);
  if (!program) {
    out.error(kBadCommand);
    return 1;
  }
  // Children read and write the own drive on the host.
  dos_layer().write_out_memory_files();
  int kind = program_kind(*program);
  if (kind < 0) return not_started("Not started: " + program->dos_path + " cannot be read", out);
  if (std::string differs = path_that_differs(current_dos_folder(), tail, kind == 0);
      !differs.empty())
    return not_started("Not started: " + differs + " is another folder for child programs", out);
  if (kind == 1) return run_host_program(*program, tail, out);
  return run_dos_program(*program, tail, out);
}

}  // namespace shell::detail
