// A folder's names table on its own: entries found by DOS name through
// every add, erase and rename, names the rule gave twice named beside,
// and the pool written afresh with every name kept.
#include "machine/dos/names_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "machine/dos/names.h"

namespace dos {
namespace {

// Every entry as "DOS=host", in the table's order.
std::vector<std::string> contents(const NamesTable& t, const NamePool& pool) {
  std::vector<std::string> out;
  for (size_t i = 0; i < t.size(); ++i)
    out.push_back(std::string(t.dos_name(pool, i)) + "=" + std::string(t.host_name(pool, i)));
  return out;
}

TEST(NamesTable, FindsEveryEntryByDosNameThroughAddsErasesAndRenames) {
  NamePool pool;
  NamesTable t;
  // Added out of order, a DOS name its host name or not.
  for (const char* host : {"M.TXT", "B.TXT", "Z.TXT", "A.TXT"}) t.add(pool, host, host);
  t.add(pool, "a long name.txt", "ALONGN~1.TXT", 5, 7);
  EXPECT_EQ(contents(t, pool),
            (std::vector<std::string>{"A.TXT=A.TXT", "ALONGN~1.TXT=a long name.txt", "B.TXT=B.TXT",
                                      "M.TXT=M.TXT", "Z.TXT=Z.TXT"}));
  const size_t at = t.find(pool, "ALONGN~1.TXT");
  ASSERT_EQ(at, 1u);
  EXPECT_EQ(t[at].flags, 5);
  EXPECT_EQ(t[at].sub, 7u);
  EXPECT_EQ(t.find(pool, "a long name.txt"), NamesTable::kNone);  // not a DOS name
  EXPECT_EQ(t.find_host(pool, "a long name.txt"), at);
  EXPECT_EQ(t.find(pool, "C.TXT"), NamesTable::kNone);
  EXPECT_EQ(t.find(pool, ""), NamesTable::kNone);
  EXPECT_EQ(t.after(pool, "B.TXT"), 3u);
  EXPECT_EQ(t.after(pool, "C.TXT"), 3u);
  EXPECT_EQ(t.after(pool, "ZZ"), 5u);

  t.erase(pool, t.find(pool, "B.TXT"));
  EXPECT_EQ(t.find(pool, "B.TXT"), NamesTable::kNone);
  // A rename keeps what the caller keeps of the entry and moves it to its
  // new place.
  const size_t moved = t.rename(pool, t.find(pool, "ALONGN~1.TXT"), "zz top", "ZZTOP");
  EXPECT_EQ(moved, t.size() - 1);
  EXPECT_EQ(t[moved].flags, 5);
  EXPECT_EQ(t[moved].sub, 7u);
  EXPECT_EQ(contents(t, pool), (std::vector<std::string>{"A.TXT=A.TXT", "M.TXT=M.TXT",
                                                         "Z.TXT=Z.TXT", "ZZTOP=zz top"}));
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t.find(pool, t.dos_name(pool, i)), i);
}

// A large table, built and thinned at random, against a plain sorted list.
TEST(NamesTable, ALargeTableMatchesASortedList) {
  NamePool pool;
  NamesTable t;
  std::vector<std::string> want;
  uint32_t seed = 1;
  for (int step = 0; step < 20000; ++step) {
    seed = seed * 1103515245u + 12345u;
    const std::string name = "N" + std::to_string((seed >> 8) % 5000);
    const size_t at = t.find(pool, name);
    if (at == NamesTable::kNone) {
      t.add(pool, name, name);
      want.insert(std::lower_bound(want.begin(), want.end(), name), name);
    } else {
      t.erase(pool, at);
      want.erase(std::lower_bound(want.begin(), want.end(), name));
    }
  }
  ASSERT_EQ(t.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(t.dos_name(pool, i), want[i]);
}

// A first listing: the first entry the rule gave a name keeps it, each
// later one is named beside every other name, in the host's order.
TEST(NamesTable, AssignNamesTwiceGivenNamesBesideTheRest) {
  NamePool pool;
  NamesTable t;
  const std::vector<std::string> hosts = {"b", "x 1", "x 2", "X2", "x 3", "a"};
  const std::vector<std::string> dos = {"B", "X", "X", "X2", "X", "A"};
  const std::vector<uint8_t> flags = {1, 2, 3, 4, 5, 6};
  t.assign(pool, hosts, dos, flags);
  ASSERT_EQ(t.size(), hosts.size());
  EXPECT_EQ(t.host_name(pool, t.find(pool, "X")), "x 1");
  std::vector<std::string> given;
  for (size_t h = 0; h < hosts.size(); ++h) {
    const size_t at = t.find_host(pool, hosts[h]);
    ASSERT_NE(at, NamesTable::kNone) << hosts[h];
    EXPECT_EQ(t[at].flags, flags[h]) << hosts[h];
    EXPECT_EQ(t.find(pool, t.dos_name(pool, at)), at);
    given.emplace_back(t.dos_name(pool, at));
  }
  // "x 2" and then "x 3" named beside all the names before them.
  EXPECT_EQ(given[2], names::short_name_beside("x 2", [&](std::string_view n) {
              return n == "B" || n == "X" || n == "X2" || n == "A";
            }));
  EXPECT_EQ(given[4], names::short_name_beside("x 3", [&](std::string_view n) {
              return n == "B" || n == "X" || n == "X2" || n == "A" || n == given[2];
            }));
  std::sort(given.begin(), given.end());
  EXPECT_EQ(std::unique(given.begin(), given.end()), given.end());
  // Assigned again: the old names go.
  t.assign(pool, std::vector<std::string>{"only"}, std::vector<std::string>{"ONLY"},
           std::vector<uint8_t>{0});
  EXPECT_EQ(contents(t, pool), (std::vector<std::string>{"ONLY=only"}));
}

// Names given up are counted; written into a fresh pool, every table keeps
// its names.
TEST(NamesTable, NamesSurviveThePoolWrittenAfresh) {
  NamePool pool;
  NamesTable keep, churn;
  keep.add(pool, "kept long name", "KEPTLO~1");
  keep.add(pool, "K", "K");
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "CHURN" + std::to_string(i);
    churn.add(pool, name, name);
  }
  EXPECT_FALSE(pool.mostly_dropped());
  churn.clear(pool);
  ASSERT_TRUE(pool.mostly_dropped());
  NamePool fresh;
  keep.move_names(pool, fresh);
  churn.move_names(pool, fresh);
  EXPECT_FALSE(fresh.mostly_dropped());
  EXPECT_LT(fresh.size(), 40u);
  EXPECT_EQ(contents(keep, fresh), (std::vector<std::string>{"K=K", "KEPTLO~1=kept long name"}));
  EXPECT_TRUE(churn.empty());
}

}  // namespace
}  // namespace dos
