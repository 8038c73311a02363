// The drive search over drives of many shapes: every folder is probed, in
// the order of a breadth-first walk of the host tree (each folder's
// sub-folders in the order of their names), and the installation in the
// last folder of that order is found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/location_rig.h"

namespace {

using location_rig::hard;
using location_rig::Session;

// Folders made on the host, named by their path below the drive's root
// ("A/B"); a parent is made before its children.
using Tree = std::vector<std::string>;

Tree wide_root(int folders) {
  Tree t;
  char name[16];
  for (int i = 0; i < folders; ++i) {
    // Every fifth name has an extension, as SIM.301 has.
    if (i % 5 == 0)
      snprintf(name, sizeof name, "W%05d.%d", i, i % 7);
    else
      snprintf(name, sizeof name, "W%05d", i);
    t.push_back(name);
  }
  return t;
}

Tree levels(const std::vector<int>& widths) {
  Tree t;
  std::vector<std::string> level = {""};
  for (size_t depth = 0; depth < widths.size(); ++depth) {
    std::vector<std::string> next;
    for (const std::string& parent : level)
      for (int i = 0; i < widths[depth]; ++i) {
        std::string name = std::string(1, static_cast<char>('A' + depth)) + std::to_string(i);
        next.push_back(parent.empty() ? name : parent + "/" + name);
      }
    t.insert(t.end(), next.begin(), next.end());
    level = std::move(next);
  }
  return t;
}

Tree chain(int depth) {
  Tree t;
  std::string path;
  for (int i = 0; i < depth; ++i) {
    path += (i ? "/" : "") + std::string(1, static_cast<char>('A' + i % 26));
    t.push_back(path);
  }
  return t;
}

// A tree of `folders` folders where each has from none to ten sub-folders
// (a fixed sequence), no deeper than 8, names of up to 6 characters.
Tree bushy(int folders) {
  Tree t;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  std::deque<std::pair<std::string, int>> waiting = {{"", 0}};
  while (!waiting.empty() && static_cast<int>(t.size()) < folders) {
    auto [parent, depth] = waiting.front();
    waiting.pop_front();
    int children = parent.empty() ? 12 : static_cast<int>(next() % 11);
    if (depth >= 8) children = 0;
    for (int i = 0; i < children && static_cast<int>(t.size()) < folders; ++i) {
      std::string name = (i % 4 == 3 ? "E" + std::to_string(i) + ".X" : "B" + std::to_string(i));
      std::string path = parent.empty() ? name : parent + "/" + name;
      t.push_back(path);
      waiting.push_back({path, depth + 1});
    }
  }
  return t;
}

void make_tree(const std::string& root, const Tree& tree) {
  for (const std::string& f : tree) ASSERT_EQ(::mkdir((root + "/" + f).c_str(), 0755), 0) << f;
}

// The order in which a breadth-first walk of the host tree meets its
// folders, as DOS paths: the names are DOS names already (upper case, 8.3),
// and each folder's sub-folders come in the order of their names.
std::vector<std::string> walk_order(const std::string& host_root, char letter) {
  namespace fs = std::filesystem;
  std::vector<std::string> order;
  std::deque<std::pair<fs::path, std::string>> waiting = {
      {host_root, std::string(1, letter) + ":\\"}};
  while (!waiting.empty()) {
    auto [host, dos_path] = waiting.front();
    waiting.pop_front();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(host))
      if (e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      std::string child = dos_path + n + "\\";
      order.push_back(child);
      waiting.push_back({host / n, child});
    }
  }
  return order;
}

bool under_valgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

struct Shape {
  const char* name;
  Tree (*make)();
  bool huge;  // left out under valgrind, where it would take many minutes
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.name;
}

class SearchShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(SearchShapes, EveryFolderInWalkOrderAndTheLastIsFound) {
  if (GetParam().huge && under_valgrind()) GTEST_SKIP() << "too large for valgrind";
  location_rig::MemoryFolder folder;
  Session b({location_rig::hard_in(folder, 'C')}, location_rig::Options());
  Tree tree = GetParam().make();
  auto made = std::chrono::steady_clock::now();
  make_tree(b.host('C'), tree);
  std::vector<std::string> expected = walk_order(b.host('C'), 'C');
  ASSERT_EQ(expected.size(), tree.size());
  b.file('C', location_rig::host_relative(expected.back()) + "/WINGVAR");

  std::vector<std::string> probed;
  int32_t seen = 0;
  b.front().on_poll = [&](int) {
    if (probe_index != seen) {
      seen = probe_index;
      probed.push_back(probe_cursor.path);
    }
  };
  char path[80] = {};
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(search_drive(path, 'C'), 1);
  auto ended = std::chrono::steady_clock::now();
  b.front().on_poll = nullptr;
  EXPECT_STREQ(path, expected.back().c_str());
  EXPECT_EQ(list_short, 0);
  ASSERT_EQ(probed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(probed[i], expected[i]) << "probe " << i;
  using ms = std::chrono::milliseconds;
  std::cout << GetParam().name << ": " << tree.size() << " folders made in "
            << std::chrono::duration_cast<ms>(started - made).count() << " ms, searched in "
            << std::chrono::duration_cast<ms>(ended - started).count() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(
    Drives, SearchShapes,
    ::testing::Values(Shape{"WideRoot20000", [] { return wide_root(20000); }, false},
                      Shape{"Levels100x20x9",
                            [] {
                              return levels({100, 20, 9});
                            },
                            false},
                      Shape{"Chain30", [] { return chain(30); }, false},
                      Shape{"Bushy200000", [] { return bushy(200000); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
