// simpatch run on disk images as a user runs it: an installation on a FAT16
// hard-disk image with damaged folders, an update disk image with a damaged
// readme, and the update's copy into an image killed at any moment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/fat_layout.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::FatLayout;
using testsupport::read_file;
using testsupport::write_file;

std::string q(const std::string& s) {
  return "'" + s + "'";
}
int sh(const std::string& command) {
  return std::system(("MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1").c_str());
}
std::string sh_out(const std::string& command) {
  std::string out;
  FILE* p = popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// An image of so many K holding a host folder's tree, made by mkfs.fat and
// mcopy.
void make_image(const std::string& folder, const std::string& img, unsigned kb,
                const std::string& options) {
  std::remove(img.c_str());
  ASSERT_EQ(sh("mkfs.fat -C " + options + " " + q(img) + " " + std::to_string(kb)), 0);
  ASSERT_EQ(sh("cd " + q(folder) + " && mcopy -s -i " + q(img) + " * ::"), 0);
}

uint64_t tree_bytes(const std::string& folder) {
  uint64_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it);
       it.increment(ec))
    if (it->is_regular_file(ec)) {
      uint64_t size = it->file_size(ec);
      if (!ec) n += size;  // else gone meanwhile
      ec.clear();
    }
  return n;
}

struct Watched {
  bool ended = false;  // exited by itself within the time allowed
  int status = -1;
  double seconds = 0;
  uint64_t most_tmp = 0;  // the most the temporary folder held
};

// A run, watched: stopped after `limit` seconds.
Watched watch(const std::vector<std::string>& argv, const std::string& cwd, const std::string& tmp,
              double limit) {
  Watched w;
  const auto begun = Clock::now();
  pid_t pid = e2e::start_in_background(argv, cwd, tmp);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    w.most_tmp = std::max(w.most_tmp, tree_bytes(tmp));
    if (std::chrono::duration<double>(Clock::now() - begun).count() > limit) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      w.seconds = limit;
      return w;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  w.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  w.ended = WIFEXITED(status);
  w.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return w;
}

std::vector<std::string> command(const std::string& c, const std::string& a, const std::string& a2,
                                 const std::string& script, const std::string& transcript) {
  return {e2e::simpatch_binary(),
          "--video",
          "headless",
          "--mount",
          "C:" + c,
          "--mount",
          "A:" + a,
          "--mount",
          "A:" + a2,
          "--start",
          "A:\\SIMPATCH.EXE",
          "--script",
          script,
          "--transcript",
          transcript};
}

// The demo installation on a FAT16 image, update disk 1 on a floppy image
// with a readme of many lines: each damage, met by the start-up search, the
// update with its host tools or the DOS one and the readme viewer, ends the
// run on a screen of the program within 10 s, the temporary folder under
// 64 MB.
TEST(DamagedImages, EachRunEndsOnAScreenOfTheProgram) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  std::string readme;
  for (int i = 1; i <= 200; ++i) readme += "Line " + std::to_string(i) + " of the readme.\r\n";
  write_file(demo.disk1() + "/README.TXT", readme);
  const std::string c_img = demo.scratch("c.img"), a_img = demo.scratch("disk1.img");
  make_image(demo.c(), c_img, 32768, "-F 16");
  ASSERT_EQ(sh("mdel -i " + q(c_img) + " ::GAMES/SIM/WINGVAR"), 0);
  const std::string no_marker = read_file(c_img);
  make_image(demo.c(), c_img, 32768, "-F 16");
  // Update disk 1 as a floppy image for the readme, without the host tools
  // (larger than a floppy in some builds); for the update a folder, with the
  // host tools or with the DOS patch tool, which runs through DOSBox on the
  // installation image behind a partition table, as DOSBox mounts hard
  // disks.
  const std::string readme_disk = demo.scratch("readme-disk");
  fs::create_directories(readme_disk);
  for (const auto& e : fs::directory_iterator(demo.disk1()))
    if (e.path().extension() != ".EXE")
      fs::copy_file(e.path(), fs::path(readme_disk) / e.path().filename());
  make_image(readme_disk, a_img, 1440, "");
  const std::string com = testsupport::binary_dir() + "/tools/GOPATCH.COM";
  ASSERT_TRUE(testsupport::exists(com)) << com << " is not built (scripts/setup.sh installs nasm)";
  ASSERT_EQ(std::system("command -v dosbox > /dev/null 2>&1"), 0)
      << "dosbox is not installed (scripts/setup.sh installs it)";
  const std::string dos_disk = demo.scratch("dos-disk");
  fs::copy(demo.disk1(), dos_disk);
  fs::copy_file(com, dos_disk + "/GOPATCH.EXE", fs::copy_options::overwrite_existing);
  const std::string c_good = read_file(c_img), a_good = read_file(a_img);
  const FatLayout lc(c_good), la(a_good);
  const uint32_t games = lc.cluster_of(c_good, 0, "GAMES      ");
  const uint32_t sim = lc.cluster_of(c_good, games, "SIM        ");
  const uint32_t utils = lc.cluster_of(c_good, 0, "UTILS      ");
  const uint32_t first = la.cluster_of(a_good, 0, "README  TXT");
  ASSERT_TRUE(games && sim && utils && first);

  const std::string update = e2e::demo_script();
  const std::string view =
      "key Enter\nkey Enter\nkey Down\nkey Down\nkey Enter\n"
      "key Tab\nkey Enter\n";
  auto loops = [&lc](uint32_t in, uint32_t to, int n) {
    return [&lc, in, to, n](std::string& img) {
      for (int k = 0; k < n; ++k)
        lc.add_folder_entry(img, in, ("LOOP" + std::to_string(k) + "       ").c_str(),
                            static_cast<uint16_t>(to));
    };
  };
  struct Case {
    std::string what;
    std::function<void(std::string& c, std::string& a)> spoil;
    const std::string* script;
    std::string seen;       // a text the run shows
    bool dos_tool = false;  // the update's patch tool runs through DOSBox
  };
  std::vector<Case> cases;
  for (int n : {1, 2, 4, 8}) {
    auto outside = loops(games, games, n), inside = loops(sim, sim, n);
    auto bare = loops(games, games, n);
    cases.push_back({std::to_string(n) + " back up the path outside the installation",
                     [=](std::string& c, std::string&) { outside(c); }, &update,
                     "Veltra3.0 and Korvix found in"});
    cases.push_back({std::to_string(n) + " back up the path inside the installation",
                     [=](std::string& c, std::string&) { inside(c); }, &update,
                     "Veltra3.0 and Korvix found in"});
    cases.push_back({std::to_string(n) + " back up the path and no installation",
                     [=, &no_marker](std::string& c, std::string&) {
                       c = no_marker;
                       bare(c);
                     },
                     &update, "Update aborted"});
  }
  for (int n : {1, 8}) {
    auto outside = loops(games, games, n), inside = loops(sim, sim, n);
    cases.push_back({std::to_string(n) + " outside and inside, with the DOS tool",
                     [=](std::string& c, std::string&) {
                       outside(c);
                       inside(c);
                     },
                     &update, "Veltra3.0 and Korvix found in", true});
  }
  cases.push_back({"a folder entry to cluster 0",
                   [&](std::string& c, std::string&) {
                     lc.add_folder_entry(c, games, "ZERO       ", 0);
                     lc.add_folder_entry(c, utils, "ZERO       ", 0);
                   },
                   &update, "Veltra3.0 and Korvix found in"});
  cases.push_back({"a folder whose chain comes back to itself",
                   [&](std::string& c, std::string&) { lc.set(c, utils, utils); }, &update,
                   "Update aborted"});
  cases.push_back({"the readme's chain breaks after 5,120 bytes",
                   [&](std::string&, std::string& a) { la.set(a, first + 9, 0); }, &view,
                   "Line 1 of the readme."});
  cases.push_back({"the readme's chain comes back to itself",
                   [&](std::string&, std::string& a) { la.set(a, first + 3, first); }, &view,
                   "Line 1 of the readme."});

  const std::string tmp = demo.scratch("tmp"), script = demo.scratch("run.script");
  const std::string transcript = demo.scratch("t.txt");
  fs::create_directories(tmp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ci = c_good, ai = a_good;
    c.spoil(ci, ai);
    if (c.dos_tool) {
      // One FAT16 partition 63 sectors in.
      std::string mbr(63 * 512, '\0');
      auto* m = reinterpret_cast<unsigned char*>(mbr.data());
      m[446 + 4] = 0x06;
      m[446 + 8] = 63;
      const uint32_t sectors = static_cast<uint32_t>(ci.size() / 512);
      std::memcpy(m + 446 + 12, &sectors, 4);
      m[510] = 0x55;
      m[511] = 0xAA;
      ci = mbr + ci;
    }
    write_file(c_img, ci);
    write_file(a_img, ai);
    write_file(script, *c.script);
    std::remove(transcript.c_str());
    Watched w = watch(command(c_img,
                              c.script == &view ? a_img
                              : c.dos_tool      ? dos_disk
                                                : demo.disk1(),
                              demo.disk2(), script, transcript),
                      demo.scratch(""), tmp, 10);
    EXPECT_TRUE(w.ended) << "still running after " << w.seconds << " s";
    EXPECT_EQ(w.status, 0);
    EXPECT_LT(w.most_tmp, 64u << 20);
    const std::string t = testsupport::exists(transcript) ? read_file(transcript) : "";
    const std::vector<std::string> waits = e2e::blocks(t);
    ASSERT_FALSE(waits.empty());
    EXPECT_TRUE(e2e::contains(t, c.seen)) << t;
    std::printf("%-55s %5.2f s, temporary folder at most %llu K, %zu screens\n", c.what.c_str(),
                w.seconds, static_cast<unsigned long long>(w.most_tmp / 1024), waits.size());
  }
}

// The update's copy of a 150 MB readme over the installed one on a FAT16
// image, killed at 30 moments spread over the copy: the old readme or the
// whole new one, every file outside the installation intact, fsck finds at
// most clusters no entry holds, and none after the next run mounted the
// image.
TEST(ImageReplace, KilledDuringTheCopyLeavesTheOldFileOrTheWholeNewOne) {
  e2e::DemoDrives demo;
  ASSERT_TRUE(demo.ok) << demo.error;
  const std::string big = demo.disk1() + "/README.TXT";
  {
    std::string bytes(150u << 20, '\0');
    uint32_t x = 7;
    for (char& ch : bytes) {
      x = x * 1103515245u + 12345u;
      ch = static_cast<char>(x >> 16);
    }
    write_file(big, bytes);
  }
  write_file(demo.inst() + "/README.TXT", "the readme of the installed version\r\n");
  const std::string pristine = demo.scratch("c.pristine"), img = demo.scratch("c.img");
  make_image(demo.c(), pristine, 409600, "-F 16");
  const std::string script = demo.scratch("demo.script"), tmp = demo.scratch("tmp");
  write_file(script, e2e::demo_script());
  fs::create_directories(tmp);
  const std::string transcript = demo.scratch("t.txt");
  auto argv = command(img, demo.disk1(), demo.disk2(), script, transcript);
  auto restore = [&] { ASSERT_EQ(sh("cp --sparse=always " + q(pristine) + " " + q(img)), 0); };
  auto readme = [&] {
    const std::string got = demo.scratch("got.tmp");
    std::remove(got.c_str());
    if (sh("mcopy -n -i " + q(img) + " ::GAMES/SIM/README.TXT " + q(got)) != 0) return 'x';
    char kind = fs::file_size(got) == 37 ? 'o' : 'x';
    if (kind == 'x' && sh("cmp -s " + q(got) + " " + q(big)) == 0) kind = 'n';
    std::remove(got.c_str());
    return kind;
  };
  // Every file outside the installation, as mtools reads it.
  auto outside = [&] {
    const std::string out = demo.scratch("out");
    fs::remove_all(out);
    fs::create_directories(out);
    sh("mcopy -s -n -i " + q(img) + " ::/* " + q(out));
    fs::remove_all(out + "/GAMES/SIM");
    auto files = e2e::tree(out);
    fs::remove_all(out);
    return files;
  };
  restore();
  const auto others = outside();

  // A whole run: how long until the new readme's entry takes it (the
  // entry keeps its place in the folder).
  const std::string before = read_file(pristine);
  const FatLayout l(before);
  const uint32_t sim = l.cluster_of(before, l.cluster_of(before, 0, "GAMES      "), "SIM        ");
  const size_t entry = l.entry(before, sim, "README  TXT");
  ASSERT_NE(entry, 0u);
  auto placed = [&] {
    std::FILE* f = std::fopen(img.c_str(), "rb");
    unsigned char e[32] = {};
    bool got = f && std::fseek(f, static_cast<long>(entry), SEEK_SET) == 0 &&
               std::fread(e, 1, 32, f) == 32;
    if (f) std::fclose(f);
    return got && (e[28] | e[29] << 8 | e[30] << 16 | uint32_t{e[31]} << 24) == (150u << 20);
  };
  const auto begun = Clock::now();
  pid_t pid = e2e::start_in_background(argv, demo.scratch(""), tmp);
  double placed_after = -1;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (placed_after < 0 && placed())
      placed_after = std::chrono::duration<double>(Clock::now() - begun).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(readme(), 'n');
  if (placed_after < 0) placed_after = std::chrono::duration<double>(Clock::now() - begun).count();
  int olds = 0, news = 0, lost = 0;
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    restore();
    const double at = placed_after * 1.5 * (round + 0.5) / 30;
    pid = e2e::start_in_background(argv, demo.scratch(""), tmp);
    std::this_thread::sleep_for(std::chrono::duration<double>(at));
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    const std::string fsck = sh_out("fsck.fat -n " + q(img));
    EXPECT_EQ(testsupport::beyond_lost_clusters(fsck), "") << fsck;
    lost += fsck.find("Reclaimed ") != std::string::npos;
    const char r = readme();
    ASSERT_NE(r, 'x') << "killed after " << at << " s: neither the old readme nor the new one";
    (r == 'o' ? olds : news) += 1;
    EXPECT_TRUE(outside() == others);
    // The next run mounts the image writable at its start-up search.
    write_file(demo.scratch("quit.script"), "key Enter\nkey Enter\n");
    Watched next =
        watch(command(img, demo.disk1(), demo.disk2(), demo.scratch("quit.script"), transcript),
              demo.scratch(""), tmp, 30);
    EXPECT_TRUE(next.ended);
    EXPECT_EQ(sh("fsck.fat -n " + q(img)), 0) << sh_out("fsck.fat -n " + q(img));
  }
  std::printf(
      "the new readme in place after %.2f s; kills that left the old readme %d, the "
      "new one %d, lost clusters %d\n",
      placed_after, olds, news, lost);
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

}  // namespace
