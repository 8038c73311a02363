// Helpers of the end-to-end tests: the built programs run as a user runs
// them, on demo drives in temporary folders, and their screenshots read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace e2e {

// Colours of the default EGA palette as the screenshots show them.
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kBlue = 0x0000AA;
constexpr uint32_t kGreen = 0x00AA00;
constexpr uint32_t kRed = 0xAA0000;
constexpr uint32_t kLightGrey = 0xAAAAAA;
constexpr uint32_t kDarkGrey = 0x555555;
constexpr uint32_t kYellow = 0xFFFF55;
constexpr uint32_t kWhite = 0xFFFFFF;

struct Finished {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out, err;
};

// Run a host program with arguments (no shell), in `cwd`, and wait for it.
inline Finished run_program(const std::vector<std::string>& argv, const std::string& cwd) {
  testsupport::TempDir capture;
  std::string out_path = capture / "stdout", err_path = capture / "stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  Finished done;
  int status = 0;
  pid_t waited = pid > 0 ? waitpid(pid, &status, 0) : -1;
  if (waited == pid && WIFEXITED(status))
    done.status = WEXITSTATUS(status);
  else
    done.err =
        "not exited: wait " + std::to_string(waited) + ", status " + std::to_string(status) + "\n";
  if (testsupport::exists(out_path)) done.out = testsupport::read_file(out_path);
  if (testsupport::exists(err_path)) done.err += testsupport::read_file(err_path);
  return done;
}

// A program started in the background in a process group of its own, its
// output dropped; with `tmp`, its temporary folders there (TMPDIR).
inline pid_t start_in_background(const std::vector<std::string>& argv, const std::string& cwd,
                                 const std::string& tmp = "") {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    if (!tmp.empty()) ::setenv("TMPDIR", tmp.c_str(), 1);
    std::FILE* null = std::freopen("/dev/null", "w", stdout);
    null = std::freopen("/dev/null", "w", stderr);
    (void)null;
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

inline std::string simpatch_binary() {
  return testsupport::binary_dir() + "/simpatch/simpatch";
}

// The demo drives, made by the demo maker from the programs of this build:
// drive C with the installation in GAMES\SIM\ among other folders, and the
// two update disks for floppy drive A.
struct DemoDrives {
  DemoDrives() {
    Finished made =
        run_program({"/bin/bash", testsupport::source_dir() + "/tools/demo/make-demo.sh",
                     testsupport::binary_dir(), root.path() + "/drives"},
                    root.path());
    ok = made.status == 0;
    error = made.err;
  }
  std::string c() const { return root / "drives/c"; }
  std::string disk1() const { return root / "drives/disk1"; }
  std::string disk2() const { return root / "drives/disk2"; }
  std::string inst() const { return c() + "/GAMES/SIM"; }
  std::string scratch(const std::string& name) const { return root / name; }

  // simpatch's command line for a headless run from update disk 1.
  std::vector<std::string> command(const std::string& script_path,
                                   const std::vector<std::string>& more = {}) const {
    std::vector<std::string> argv{simpatch_binary(), "--video", "headless",         "--mount",
                                  "C:" + c(),        "--mount", "A:" + disk1(),     "--mount",
                                  "A:" + disk2(),    "--start", "A:\\SIMPATCH.EXE", "--script",
                                  script_path};
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  }

  testsupport::TempDir root;
  bool ok = false;
  std::string error;
};

// The demo's own walk through the update.
inline std::string demo_script() {
  return testsupport::read_file(testsupport::source_dir() + "/tools/demo/demo.script");
}

// The transcript's blocks, one a wait.
inline std::vector<std::string> blocks(const std::string& transcript) {
  std::vector<std::string> out;
  size_t pos = transcript.find("== wait ");
  while (pos != std::string::npos) {
    size_t next = transcript.find("== wait ", pos + 1);
    out.push_back(transcript.substr(pos, next == std::string::npos ? next : next - pos));
    pos = next;
  }
  return out;
}

// Every file under a folder, by relative path, with its content.
inline std::map<std::string, std::string> tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).string()] =
          testsupport::read_file(entry.path().string());
  return files;
}

inline std::vector<std::string> names(const std::map<std::string, std::string>& files) {
  std::vector<std::string> out;
  for (const auto& [name, content] : files) out.push_back(name);
  return out;
}

// The files of the demo installation after a whole update.
inline std::vector<std::string> updated_demo_installation() {
  return {"CORRAN.QSM",
          "DNMSTMP",
          "DRASE.BIN",
          "KESSA.MAP",
          "KORVIX.EXE",
          "MISSION8.JXQ",
          "MISSION8.QJC",
          "MISSION8.QXJ",
          "MUSIC/A.MID",
          "MUSIC/GOPATCH.EXE",
          "README.TXT",
          "REPORT.DAT",
          "VELTRA.CFG",
          "VELTRA3.EXE",
          "WINGVAR",
          "WPNSDATA/WPNS0732.DAT",
          "WPNSDATA/WPNS1154.DAT",
          "WPNSDATA/WPNSTABL.DAT"};
}

// Text lines as the demo's files hold them, each ending in CR LF.
inline std::string crlf_lines(std::initializer_list<const char*> texts) {
  std::string out;
  for (const char* t : texts) out += std::string(t) + "\r\n";
  return out;
}

// A run's standard error without the line an update ends with, which says
// where the installation as it was is kept.
inline std::string without_kept_line(const std::string& err) {
  std::string out;
  size_t at = 0;
  while (at < err.size()) {
    size_t nl = err.find('\n', at);
    size_t end = nl == std::string::npos ? err.size() : nl + 1;
    std::string line = err.substr(at, end - at);
    if (line.find("the installation as it was is kept in ") == std::string::npos) out += line;
    at = end;
  }
  return out;
}

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// How many pixels of a colour lie in the rectangle (corners inclusive).
inline int count_colour(const testsupport::Image& img, int left, int top, int right, int bottom,
                        uint32_t colour) {
  int n = 0;
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) n += img.at(x, y) == colour;
  return n;
}

// A boxed line as the screen shows it: the box filled in `fill` apart from
// its text, the 3-pixel shadow in dark grey along the right and bottom edges,
// `around` just outside, and text pixels of `text` inside.
inline void expect_boxed_line(const testsupport::Image& img, int left, int top, int right,
                              int bottom, uint32_t fill, uint32_t text, uint32_t around,
                              const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(img.at(left, top), fill);
  EXPECT_EQ(img.at(right, top), fill);
  EXPECT_EQ(img.at(left, bottom), fill);
  EXPECT_EQ(img.at(right, bottom), fill);
  EXPECT_EQ(img.at(left - 1, top), around);
  EXPECT_EQ(img.at(left, top - 1), around);
  EXPECT_EQ(img.at(right + 1, top), around);  // the shadow starts 3 lines lower
  EXPECT_EQ(img.at(right + 1, top + 3), kDarkGrey);
  EXPECT_EQ(img.at(right + 3, bottom + 3), kDarkGrey);
  EXPECT_EQ(img.at(left + 3, bottom + 3), kDarkGrey);
  EXPECT_EQ(img.at(left + 2, bottom + 3), around);
  EXPECT_EQ(img.at(right + 4, bottom + 3), around);
  EXPECT_EQ(img.at(right + 3, bottom + 4), around);
  EXPECT_GT(count_colour(img, left, top, right, bottom, text), 0);
  int fill_pixels = count_colour(img, left, top, right, bottom, fill);
  int text_pixels = count_colour(img, left, top, right, bottom, text);
  EXPECT_EQ(fill_pixels + text_pixels, (right - left + 1) * (bottom - top + 1));
}

}  // namespace e2e
