// The update's copy over a file the installation already holds: killed at any
// moment, or stopped by a disk that fills, it leaves the old file or the
// whole new one, never a part.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kBigBytes = 200u * 1024 * 1024;
const char kOldReadme[] = "the readme of the installed version\r\n";

// A file of random bytes, written once per run of the tests.
void write_random_file(const std::string& path, size_t bytes) {
  std::FILE* in = std::fopen("/dev/urandom", "rb");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(in && out);
  std::string chunk(1 << 20, '\0');
  for (size_t left = bytes; left > 0;) {
    size_t n = std::min(left, chunk.size());
    ASSERT_EQ(std::fread(chunk.data(), 1, n, in), n);
    ASSERT_EQ(std::fwrite(chunk.data(), 1, n, out), n);
    left -= n;
  }
  std::fclose(in);
  ASSERT_EQ(std::fclose(out), 0);
}

bool same_bytes(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa && fb;
  std::string ba(1 << 20, '\0'), bb(1 << 20, '\0');
  while (same) {
    size_t na = std::fread(ba.data(), 1, ba.size(), fa);
    size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
    same = na == nb && ba.compare(0, na, bb, 0, nb) == 0;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return same;
}

// What may be in the installation's place of README.TXT.
enum class Found { Old, New, Other };

Found readme_state(const e2e::DemoDrives& demo) {
  const std::string readme = demo.inst() + "/README.TXT";
  if (!testsupport::exists(readme)) return Found::Other;
  std::error_code ec;
  if (fs::file_size(readme, ec) == sizeof kOldReadme - 1 &&
      testsupport::read_file(readme) == kOldReadme)
    return Found::Old;
  return same_bytes(readme, demo.disk1() + "/README.TXT") ? Found::New : Found::Other;
}

// Names in the installation folder other than its own files: what a
// replacement could leave behind.
std::vector<std::string> strays(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string n = e.path().filename().string();
    if (n.find('+') != std::string::npos) out.push_back(n);
  }
  return out;
}

TEST(ReplacedReadme, KilledAtAnyMomentLeavesTheOldFileOrTheWholeNewOne) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  write_random_file(demo.disk1() + "/README.TXT", kBigBytes);
  testsupport::write_file(demo.inst() + "/README.TXT", kOldReadme);
  const std::string pristine = demo.scratch("c.pristine");
  fs::copy(demo.c(), pristine, fs::copy_options::recursive);
  const std::string script = demo.scratch("demo.script");
  testsupport::write_file(script, e2e::demo_script());
  const std::string tmp = demo.scratch("tmp");
  fs::create_directories(tmp);
  auto restore = [&] {
    // The purge of a killed run may go on for a moment in its sandbox,
    // which ends only after the run: a file it deletes meanwhile is no
    // failure of the removal.
    std::error_code ec;
    for (int tries = 0; tries < 250; ++tries) {
      fs::remove_all(demo.c(), ec);
      if (!ec) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(ec) << ec.message();
    fs::copy(pristine, demo.c(), fs::copy_options::recursive);
  };

  // A whole run: how long until the new readme is in place.
  const auto begun = Clock::now();
  pid_t pid = e2e::start_in_background(demo.command(script), demo.scratch(""), tmp);
  ASSERT_GT(pid, 0);
  double placed_after = -1;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (placed_after < 0 && readme_state(demo) == Found::New)
      placed_after = std::chrono::duration<double>(Clock::now() - begun).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(readme_state(demo), Found::New);
  if (placed_after < 0) placed_after = std::chrono::duration<double>(Clock::now() - begun).count();

  // Killed at 50 moments up to a little after that time.
  std::mt19937 random(20261221);
  std::uniform_real_distribution<double> moment(0.0, placed_after * 1.1);
  int old_left = 0, new_left = 0, strays_left = 0;
  for (int round = 0; round < 50; ++round) {
    restore();
    const double at = moment(random);
    pid = e2e::start_in_background(demo.command(script), demo.scratch(""), tmp);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    Found f = readme_state(demo);
    ASSERT_NE(f, Found::Other) << "round " << round << ", killed after " << at
                               << " s: README.TXT is neither the old file nor the whole new one ("
                               << fs::file_size(demo.inst() + "/README.TXT") << " bytes)";
    (f == Found::Old ? old_left : new_left) += 1;
    // Killed between naming the new file and putting it in place, a whole
    // new file (the readme, or a tool copied over itself) may stay under
    // its hidden name; never a part of one.
    for (const std::string& n : strays(demo.inst())) {
      const std::string stray = demo.inst() + "/" + n;
      EXPECT_TRUE(same_bytes(stray, demo.disk1() + "/README.TXT") ||
                  same_bytes(stray, demo.disk1() + "/GOPATCH.EXE") ||
                  same_bytes(stray, demo.disk1() + "/SQCLEAR.EXE"))
          << "round " << round << ": part of a file left as " << n;
      ++strays_left;
    }
  }
  std::printf(
      "kills that left the old readme: %d, the whole new one: %d; whole files left under a "
      "hidden name: %d\n",
      old_left, new_left, strays_left);
  EXPECT_GT(old_left, 0);
  EXPECT_GT(new_left, 0);
}

// A tmpfs of a few megabytes as drive C, with the readme to copy larger
// than the room left.
TEST(ReplacedReadme, AFullDiskKeepsTheOldFileAndShowsTheCopyFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root (CI runs as root)";
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  // Room for the demo files and the tools copied before the readme (one of
  // them twice over itself), and the update's own 5,120K check.
  const auto tools = fs::file_size(demo.disk1() + "/GOPATCH.EXE") * 4 +
                     fs::file_size(demo.disk1() + "/SQCLEAR.EXE");
  const size_t size = static_cast<size_t>(tools) + 7u * 1024 * 1024;
  testsupport::TempDir small;
  const std::string options = "size=" + std::to_string(size) + ",mode=0755";
  ASSERT_EQ(::mount("tmpfs", small.path().c_str(), "tmpfs", 0, options.c_str()), 0)
      << "mount -t tmpfs failed";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small.path()};
  fs::copy(demo.c(), small.path(), fs::copy_options::recursive);
  const std::string inst = small.path() + "/GAMES/SIM";
  testsupport::write_file(inst + "/README.TXT", kOldReadme);
  write_random_file(demo.disk1() + "/README.TXT", size + 1024 * 1024);

  const std::string script = demo.scratch("demo.script");
  testsupport::write_file(script, e2e::demo_script());
  std::vector<std::string> argv = demo.command(script, {"--transcript", demo.scratch("t.txt")});
  for (std::string& a : argv)
    if (a == "C:" + demo.c()) a = "C:" + small.path();
  struct statvfs before {};
  ASSERT_EQ(::statvfs(small.path().c_str(), &before), 0);
  e2e::Finished done = e2e::run_program(argv, demo.scratch(""));
  const std::string transcript = testsupport::read_file(demo.scratch("t.txt"));
  EXPECT_NE(transcript.find("Error: Copy failed, this error is most likely fatal,"),
            std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("\"C:\\\\GAMES\\\\SIM\\\\readme.txt\""), std::string::npos)
      << transcript;
  EXPECT_EQ(testsupport::read_file(inst + "/README.TXT"), kOldReadme);
  EXPECT_EQ(strays(inst), std::vector<std::string>{});
  // The room the failed copy took is free again (the tools copied take
  // some).
  struct statvfs after {};
  ASSERT_EQ(::statvfs(small.path().c_str(), &after), 0);
  EXPECT_GT(after.f_bavail * after.f_frsize, 5u * 1024 * 1024) << done.err;
}

}  // namespace
