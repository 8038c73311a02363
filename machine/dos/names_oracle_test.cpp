// The short names our machine lists against those the installed DOSBox lists
// for the same host folders, on the test machine's own file system and on a
// tmpfs (which lists a folder newest first): clash series up to three-digit
// numbers, case pairs, real BASE~N names among long ones, long extensions,
// names with dots and spaces. Every file holds as many bytes as its number
// and every folder a file ID of as many bytes as its own, so a line of a
// DOSBox listing tells which host entry DOSBox reaches by that name.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/dos/names.h"
#include "machine/machine.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

constexpr long kTmpfsMagic = 0x01021994;

struct Entry {
  std::string host;
  bool folder = false;
};

// The folders, each entry numbered by its place in its folder's table (its
// size, or its ID file's size less 1000), made in table order: a tmpfs lists
// them the other way round.
struct Tree {
  std::map<std::string, std::vector<Entry>> folders;  // S, M, D
};

Tree tree() {
  Tree t;
  // Series of 1 to 120 clashes, each stem its own.
  struct Series {
    const char* format;
    int count;
  };
  const Series series[] = {
      {"alpha long name %d.dat", 1},    {"Bravo Squadron %d.sqj", 2},
      {"charlie.flight.%d.log", 9},     {"delta record %d.textfile", 10},
      {"echo_file_name_%d.dat", 11},    {"Foxtrot Mission %d.TXT", 99},
      {"golf course %d.markdown", 100}, {"hotel booking %d", 120},
  };
  auto& s = t.folders["S"];
  for (const Series& one : series) {
    for (int i = 1; i <= one.count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, one.format, i);
      s.push_back({name});
    }
  }
  // Case pairs, real numbered names among long ones (made before the clash
  // and after it), long extensions, dots and spaces, and names DOS cannot
  // open.
  auto& m = t.folders["M"];
  for (const char* n : {"Pilot2.sqj",
                        "PILOT2.SQJ",
                        "ReadMe.txt",
                        "README.TXT",
                        "readme.TXT",
                        "PROGRA~1",
                        "Program Files",
                        "Program Data",
                        "notes.markdown",
                        "photo.jpeg",
                        "data.backup1",
                        "my.file.name.txt",
                        "v1.2.3 release notes.txt",
                        "name with spaces",
                        "trailing dot.",
                        " leading space",
                        "..dots.longext",
                        ".hidden",
                        "a b c.d e f",
                        "x.y.z",
                        "file.1.2",
                        "setup.v1.02",
                        "+plus.txt",
                        "con.txt",
                        "UPPER.TXT",
                        "lower.txt"})
    m.push_back({n});
  for (int i = 1; i <= 12; ++i) m.push_back({"longname file " + std::to_string(i) + ".dat"});
  m.push_back({"LONGNA~3.DAT"});
  m.push_back({"LONGN~11.DAT"});
  // Folders: a real PROGRA~1 made after Program Files, flight folders, a
  // case pair.
  auto& d = t.folders["D"];
  for (const char* n :
       {"Program Files", "PROGRA~1", "Flight Sims A", "Flight Sims B", "Flight Sims C", "lower",
        "Lower", "GAMES", "Games Folder", "Veltra.3.0", "Veltra 3.0", "sim.v1.02", "a.b.c"})
    d.push_back({n, true});
  return t;
}

void make(const std::string& root, const Tree& t) {
  for (const auto& [folder, entries] : t.folders) {
    testsupport::make_dirs(root + "/" + folder);
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string path = root + "/" + folder + "/" + entries[i].host;
      if (entries[i].folder) {
        testsupport::make_dirs(path);
        testsupport::write_file(path + "/ID", std::string(1000 + i, 'x'));
      } else {
        testsupport::write_file(path, std::string(i + 1, 'x'));
      }
    }
  }
}

struct Line {
  std::string name;
  bool folder = false;
  long size = 0;
};

// The entry lines of a DOSBox listing, "." and ".." left out.
std::vector<Line> parse_listing(const std::string& text) {
  std::vector<Line> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 14 || line[0] == ' ' || line.rfind("Directory of", 0) == 0) continue;
    auto trim = [](std::string v) {
      while (!v.empty() && v.back() == ' ') v.pop_back();
      return v;
    };
    Line l;
    std::string base = trim(line.substr(0, 8)), ext = trim(line.substr(9, 3));
    if (base == "." || base == "..") continue;
    l.name = ext.empty() ? base : base + "." + ext;
    std::istringstream rest(line.substr(12));
    std::string field;
    rest >> field;
    l.folder = field == "<DIR>";
    if (!l.folder && (field.empty() || field.find_first_not_of("0123456789,") != std::string::npos))
      continue;  // "File X not found." and the like
    if (!l.folder) {
      std::erase(field, ',');
      l.size = std::atol(field.c_str());
    }
    out.push_back(l);
  }
  return out;
}

// What our machine lists: host name -> DOS name, for one folder of drive C.
std::map<std::string, std::string> our_names(mach::Machine& machine, const std::string& folder) {
  std::map<std::string, std::string> out;
  auto listed = machine.dos().list("C:\\" + folder);
  if (!listed) return out;
  for (const DirEntry& e : *listed) {
    if (e.name == "." || e.name == "..") continue;
    out[e.host_name] = e.name;
  }
  return out;
}

// A name DOSBox lists with a second dot (VELTRA.3.0): it cannot open it,
// and we number it instead.
bool dotted(const std::string& name) {
  return !name.empty() && name[0] != '.' && std::count(name.begin(), name.end(), '.') > 1;
}

// Compares one folder: every DOSBox line's name must be ours for the entry
// DOSBox reaches by it (or one DOS cannot open, which we do not list, or a
// dotted one, for which ours is a name DOSBox gives no entry); an entry
// DOSBox reaches by no name (DOSBox gave its name to another as well) must
// have a name of ours that DOSBox does not list.
void compare_files(const std::string& where, const std::vector<Entry>& entries,
                   const std::map<std::string, std::string>& ours,
                   const std::vector<Line>& theirs) {
  ASSERT_EQ(theirs.size(), entries.size()) << where << ": DOSBox lists every host entry";
  std::set<std::string> their_names;
  for (const Line& l : theirs) their_names.insert(l.name);
  std::set<std::string> reached;
  for (const Line& l : theirs) {
    ASSERT_TRUE(l.size >= 1 && static_cast<size_t>(l.size) <= entries.size()) << l.name;
    const std::string& host = entries[static_cast<size_t>(l.size - 1)].host;
    reached.insert(host);
    auto it = ours.find(host);
    if (dotted(l.name)) {
      ASSERT_NE(it, ours.end()) << where << ": '" << host << "': DOSBox " << l.name
                                << ", ours not listed";
      EXPECT_TRUE(names::valid_name(it->second) && their_names.count(it->second) == 0)
          << where << ": '" << host << "': DOSBox " << l.name << ", ours " << it->second;
    } else if (it == ours.end()) {
      EXPECT_TRUE(!names::valid_name(l.name) || names::is_device_name(l.name))
          << where << ": '" << host << "': DOSBox " << l.name << ", ours not listed";
    } else {
      EXPECT_EQ(it->second, l.name)
          << where << ": '" << host << "': DOSBox " << l.name << ", ours " << it->second;
    }
  }
  for (const auto& [host, name] : ours) {
    if (reached.count(host)) continue;
    EXPECT_EQ(their_names.count(name), 0u)
        << where << ": '" << host << "': DOSBox reaches it by no name, ours " << name
        << " is DOSBox's name for another entry";
  }
}

// A tmpfs for the test: mounted when we may, else /dev/shm.
class Tmpfs {
 public:
  Tmpfs() {
    if (::geteuid() == 0 &&
        ::mount("tmpfs", mount_point_.path().c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0) {
      path_ = mount_point_.path();
      mounted_ = true;
      return;
    }
    struct statfs st {};
    if (::statfs("/dev/shm", &st) == 0 && st.f_type == kTmpfsMagic) {
      std::string tmpl = "/dev/shm/simpatch-names-XXXXXX";
      if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
  }
  ~Tmpfs() {
    if (mounted_) {
      ::umount2(path_.c_str(), MNT_DETACH);
    } else if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  const std::string& path() const { return path_; }

 private:
  TempDir mount_point_;
  std::string path_;
  bool mounted_ = false;
};

bool is_tmpfs(const std::string& path) {
  struct statfs st {};
  return ::statfs(path.c_str(), &st) == 0 && st.f_type == kTmpfsMagic;
}

void check_against_dosbox(const std::string& root) {
  if (std::system("command -v dosbox > /dev/null 2>&1") != 0)
    FAIL() << "dosbox is not installed (scripts/setup.sh installs it)";
  const Tree t = tree();
  make(root + "/c", t);

  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {root + "/c"};
  mach::Settings settings;
  settings.drives.push_back(c);
  settings.start_path = "C:\\SIMPATCH.EXE";
  auto machine = std::make_unique<mach::Machine>(settings);
  std::map<std::string, std::map<std::string, std::string>> ours;
  for (const auto& [folder, entries] : t.folders) ours[folder] = our_names(*machine, folder);
  machine.reset();

  // One DOSBox run lists every folder, and each of our folder names in D.
  TempDir work;
  testsupport::make_dirs(work / "out");
  std::string conf = "[sdl]\nfullscreen=false\n[mixer]\nnosound=true\n[autoexec]\nmount c \"" +
                     root + "/c\"\nmount d \"" + work.path() +
                     "/out\"\nc:\ncd \\S\ndir > D:\\S.TXT\ncd \\M\n" +
                     "dir > D:\\M.TXT\ncd \\D\ndir /ad > D:\\DIRS.TXT\n";
  std::vector<std::string> our_folders;
  for (const auto& [host, name] : ours["D"]) {
    our_folders.push_back(host);
    conf += "dir " + name + " > D:\\D" + std::to_string(our_folders.size()) + ".TXT\n";
  }
  // And each dotted name as DOSBox lists it, which it cannot open.
  const std::vector<std::string> dotted_names = {"\\M\\X.Y.Z", "\\M\\FILE.1.2", "\\D\\VELTRA.3.0",
                                                 "\\D\\A.B.C"};
  for (size_t k = 0; k < dotted_names.size(); ++k)
    conf += "dir " + dotted_names[k] + " > D:\\X" + std::to_string(k + 1) + ".TXT\n";
  conf += "exit\n";
  testsupport::write_file(work / "dosbox.conf", conf);
  std::string cmd = "HOME='" + work.path() +
                    "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf '" +
                    work.path() + "/dosbox.conf' -exit > /dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto listing = [&](const std::string& file) {
    const std::string path = work / ("out/" + file);
    return testsupport::exists(path) ? parse_listing(testsupport::read_file(path))
                                     : std::vector<Line>{};
  };

  for (size_t k = 0; k < dotted_names.size(); ++k) {
    const std::string file = "X" + std::to_string(k + 1) + ".TXT";
    ASSERT_TRUE(testsupport::exists(work / ("out/" + file))) << file;
    EXPECT_TRUE(listing(file).empty()) << "DOSBox opens " << dotted_names[k] << ":\n"
                                       << testsupport::read_file(work / ("out/" + file));
  }

  for (const char* folder : {"S", "M"}) {
    SCOPED_TRACE(folder);
    compare_files(root + "/c/" + folder, t.folders.at(folder), ours[folder],
                  listing(folder + std::string(".TXT")));
  }

  // Folders: DOSBox's names are ours, and each of our names leads DOSBox
  // into the same folder, or to none when DOSBox gave that folder's name to
  // another as well.
  const std::vector<Entry>& d = t.folders.at("D");
  std::vector<Line> dirs = listing("DIRS.TXT");
  ASSERT_EQ(dirs.size(), d.size()) << "DOSBox lists every folder";
  std::set<std::string> our_set, their_set;
  for (const auto& [host, name] : ours["D"]) our_set.insert(name);
  for (const Line& l : dirs) {
    their_set.insert(l.name);
    EXPECT_TRUE(our_set.count(l.name) || dotted(l.name))
        << "D: DOSBox lists folder " << l.name << ", ours do not";
  }
  EXPECT_EQ(our_set.size(), d.size()) << "one name of ours for each folder";
  for (size_t k = 0; k < our_folders.size(); ++k) {
    const std::string& host = our_folders[k];
    const std::string& name = ours["D"][host];
    const std::string file = "D" + std::to_string(k + 1) + ".TXT";
    std::vector<Line> inside = listing(file);
    if (inside.empty()) {
      EXPECT_EQ(their_set.count(name), 0u)
          << "D: '" << host << "': ours " << name << ", DOSBox cannot open it yet lists it";
      continue;
    }
    const size_t reached = static_cast<size_t>(inside[0].size - 1000);
    ASSERT_TRUE(inside.size() == 1 && reached < d.size())
        << "D: dir " << name << " did not list one ID file:\n"
        << testsupport::read_file(work / ("out/" + file));
    EXPECT_EQ(d[reached].host, host)
        << "D: " << name << ": ours '" << host << "', DOSBox's '" << d[reached].host << "'";
  }
}

TEST(NamesAgainstDosbox, OnTheTestMachinesFileSystem) {
  TempDir root;
  check_against_dosbox(root.path());
}

TEST(NamesAgainstDosbox, OnATmpfs) {
  Tmpfs tmpfs;
  if (tmpfs.path().empty()) FAIL() << "no tmpfs: not root and /dev/shm is no tmpfs";
  ASSERT_TRUE(is_tmpfs(tmpfs.path()));
  check_against_dosbox(tmpfs.path());
}

// Names DOS could not hold: DOSBox lists them all and opens ".X" and
// "+PLUS.TXT"; a real DOS refuses those names, and we neither list nor open
// them. Device names stay devices. "x.y.z", which DOSBox lists but cannot
// open, is numbered and opens by its number only.
TEST(NamesDosCannotHold, AreNotListedAndDoNotOpen) {
  TempDir root;
  for (const char* n : {".x", "+plus.txt", "x.y.z", "a,b.txt", "con.txt", "ok.txt"})
    testsupport::write_file(root / ("c/" + std::string(n)), n);
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {root / "c"};
  mach::Settings settings;
  settings.drives.push_back(c);
  settings.start_path = "C:\\SIMPATCH.EXE";
  mach::Machine machine(settings);
  std::vector<std::string> listed;
  for (const auto& [host, name] : our_names(machine, "")) listed.push_back(name);
  EXPECT_EQ(listed, (std::vector<std::string>{"OK.TXT", "X~1.Z"}));
  for (const char* path : {"C:\\.X", "C:\\+PLUS.TXT", "C:\\X.Y.Z", "C:\\A,B.TXT"})
    EXPECT_LT(open_read(path, Mode::Binary), 0) << path;
  for (const char* path : {"C:\\OK.TXT", "C:\\X~1.Z"}) {
    int h = open_read(path, Mode::Binary);
    EXPECT_GE(h, 0) << path;
    if (h >= 0) {
      EXPECT_EQ(close(h), 0);
    }
  }
}

}  // namespace
}  // namespace dos
