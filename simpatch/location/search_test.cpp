// Drive search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "simpatch/driver/driver.h"
#include "tests/support/location_rig.h"

namespace {

using location_rig::hard;
using location_rig::Session;

// A text as the transcript writes it: '"' and '\' escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

using location_rig::waiting_entries;

bool list_all_zero() {
  for (uint32_t i = 0; i < kDirListBytes; ++i)
    if (dir_list[i] != 0) return false;
  return true;
}

const TextRect kNoButton = {0, 0, 0, 0};

// --- format_listing_name and has_letter_or_digit ----------------------------

TEST(FormatListingName, NameBlanksExtension) {
  struct Case {
    const char* kept;
    const char* name;
  } cases[] = {{"GAMES        ", "GAMES\\"},
               {"SIM     301 ", "SIM.301\\"},
               {"SIM      301   ", "SIM.301\\"},
               {"NOBLANKS", "NOBLANKS\\"},
               {"MY_GAMES     ", "MY_GAMES\\"}};
  for (const Case& c : cases) {
    char text[80] = {};
    strcpy(text, c.kept);
    format_listing_name(text);
    EXPECT_STREQ(text, c.name) << '"' << c.kept << '"';
  }
  EXPECT_EQ(has_letter_or_digit("  7 "), 1);
  EXPECT_EQ(has_letter_or_digit("   "), -1);
  EXPECT_EQ(has_letter_or_digit("_-$"), -1);
}

// --- the listing reader -------------------------------------------------------

std::string fixture(const std::string& name) {
  return testsupport::read_file(testsupport::source_dir() + "/simpatch/location/testdata/" + name);
}

// The layout of MS-DOS 6.22 (name 1-8, extension 10-12, <DIR> at 14-18, no
// . and .. in a root), written from the documented column layout.
const char kDos622Root[] =
    "\r\n Volume in drive C is MS-DOS_6\r\n Volume Serial Number is 1A2B-3C4D\r\n"
    " Directory of C:\\\r\n\r\n"
    "DOS          <DIR>         07-30-99   1:30p\r\n"
    "GAMES        <DIR>         07-30-99   1:30p\r\n"
    "MY_GAMES     <DIR>         07-30-99   1:37p\r\n"
    "        3 file(s)              0 bytes\r\n"
    "                   2,133,688,320 bytes free\r\n";
const char kDos622Games[] =
    "\r\n Volume in drive C is MS-DOS_6\r\n Volume Serial Number is 1A2B-3C4D\r\n"
    " Directory of C:\\GAMES\r\n\r\n"
    ".            <DIR>         07-30-99   1:30p\r\n"
    "..           <DIR>         07-30-99   1:30p\r\n"
    "SIM      301 <DIR>         07-30-99   1:37p\r\n"
    "TOOLS        <DIR>         07-30-99   1:37p\r\n"
    "README   TXT         1,072 07-30-99   1:49p\r\n"
    "        5 file(s)          1,072 bytes\r\n"
    "                   2,133,688,320 bytes free\r\n";

class ListingReader : public ::testing::TestWithParam<const char*> {};

TEST_P(ListingReader, BothLayoutsGiveTheSameFolders) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  bool dosbox = std::string(GetParam()) == "dosbox";
  b.file('C', "ROOT.LST", dosbox ? fixture("dosbox-root.lst") : kDos622Root);
  b.file('C', "GAMES.LST", dosbox ? fixture("dosbox-games.lst") : kDos622Games);
  int h = dos::open_read("C:\\ROOT.LST", dos::Mode::Text);
  ASSERT_GE(h, 0);
  EXPECT_EQ(read_listing(h, "C:\\", kNoButton), 0);
  dos::close(h);
  h = dos::open_read("C:\\GAMES.LST", dos::Mode::Text);
  ASSERT_GE(h, 0);
  EXPECT_EQ(read_listing(h, "C:\\GAMES\\", kNoButton), 0);
  dos::close(h);
  EXPECT_EQ(waiting_entries(),
            (std::vector<std::string>{"C:\\DOS\\", "C:\\GAMES\\", "C:\\MY_GAMES\\",
                                      "C:\\GAMES\\SIM.301\\", "C:\\GAMES\\TOOLS\\"}));
}

// Our own interpreter's layout, and a listing captured from DOSBox's dir /ad.
INSTANTIATE_TEST_SUITE_P(Layouts, ListingReader, ::testing::Values("msdos622", "dosbox"),
                         [](const auto& info) { return std::string(info.param); });

// Odd listings: what each line gives, and how often the reader looks for an
// Esc on the way (a script's key lands on a given look).
TEST(ListingReader, OddLinesGiveTheirFoldersAndTheSameLooksForEsc) {
  struct Case {
    const char* name;
    std::string listing;
    std::vector<std::string> folders;
    int polls;
  } cases[] = {
      {"empty", "", {}, 1},
      {"no final newline", "ONE <DIR>\r\nLAST <DIR>", {"C:\\ONE\\", "C:\\LAST\\"}, 5},
      {"long line before its mark", std::string(300, '.') + "GAMES <DIR>\r\n", {"C:\\GAMES\\"}, 3},
      {"long line after its mark",
       "ONE <DIR>" + std::string(600, 'x') + "\r\nTWO <DIR>\r\n",
       {"C:\\ONE\\", "C:\\TWO\\"},
       5},
      {"long line without a mark", std::string(700, 'y') + "\r\nONE <DIR>\r\n", {"C:\\ONE\\"}, 5},
      {"a mark without a name goes on", ". <X> SUB <DIR>\r\n", {"C:\\X.SUB\\"}, 5},
      {"the rest of a named line is passed",
       "A <DIR> B <DIR>\r\nC <DIR>\r\n",
       {"C:\\A\\", "C:\\C\\"},
       5},
      {"blank lines", "\r\n\r\nONE <DIR>\r\n\r\n", {"C:\\ONE\\"}, 9},
      {"byte FF ends the listing",
       "ONE <DIR>\r\nT\xFFWO <DIR>\r\nTHREE <DIR>\r\n",
       {"C:\\ONE\\"},
       5},
      {"byte FF first", "\xFFONE <DIR>\r\n", {}, 1},
  };
  for (const Case& c : cases) {
    Session b({hard('C')}, location_rig::Options().without_mouse().without_graphics());
    b.file('C', "ODD.LST", c.listing);
    int h = dos::open_read("C:\\ODD.LST", dos::Mode::Text);
    ASSERT_GE(h, 0);
    b.front().polls = 0;
    EXPECT_EQ(read_listing(h, "C:\\", kNoButton), 0) << c.name;
    EXPECT_EQ(b.front().polls, c.polls) << c.name;
    dos::close(h);
    EXPECT_EQ(waiting_entries(), c.folders) << c.name;
  }
}

TEST(ListDirectories, OurInterpretersListingReadsTheSame) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  for (const char* f : {"DOS", "GAMES/SIM.301", "GAMES/TOOLS", "MY_GAMES"}) b.folder('C', f);
  b.file('C', "GAMES/README.TXT");
  int16_t failed = 0;
  EXPECT_EQ(list_directories("C:\\", kNoButton, &failed), 0);
  EXPECT_EQ(list_directories("C:\\GAMES\\", kNoButton, &failed), 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(waiting_entries(),
            (std::vector<std::string>{"C:\\DOS\\", "C:\\GAMES\\", "C:\\MY_GAMES\\",
                                      "C:\\GAMES\\SIM.301\\", "C:\\GAMES\\TOOLS\\"}));
  char cwd[80];
  dos::getcwd(3, cwd);
  EXPECT_STREQ(cwd, "C:\\GAMES");  // the folder listed last
}

// An Esc read while the last line of a listing is handled is not reported;
// one read earlier ends the listing.
TEST(ListDirectories, EscDuringTheLastLineIsNotReported) {
  Session b({hard('C')}, location_rig::Options().without_mouse().without_graphics());
  b.folder('C', "ONE");
  b.folder('C', "TWO");
  std::vector<int16_t> results;  // for every Esc the listing read
  for (int at = 1; at < 400; ++at) {
    clear_dir_list();
    b.machine().keyboard().clear();
    b.front().polls = 0;
    b.front().on_poll = [&](int poll) {
      if (poll == at) b.machine().keyboard().push(27, 1);
    };
    int16_t failed = 0;
    int16_t aborted = list_directories("C:\\", kNoButton, &failed);
    b.front().on_poll = nullptr;
    bool consumed = b.machine().keyboard().size() == 0 && b.front().polls >= at;
    if (!consumed) break;
    results.push_back(aborted);
    if (aborted == 0) {
      EXPECT_EQ(waiting_entries().size(), 2u) << at;
    }
  }
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results.front(), 1);
  EXPECT_EQ(results.back(), 0);
  // Reported at first, then not: the unreported ones are the last line's.
  auto first_zero = std::find(results.begin(), results.end(), 0);
  EXPECT_TRUE(std::all_of(first_zero, results.end(), [](int16_t r) { return r == 0; }));
}

// --- search_drive ---------------------------------------------------------------

TEST(SearchDrive, InstallationInTheRootIsFoundEveryTime) {
  Session b({hard('D')}, location_rig::Options());
  b.file('D', "WINGVAR");
  b.folder('D', "GAMES");
  for (int i = 0; i < 3; ++i) {
    char path[80] = {};
    EXPECT_EQ(search_drive(path, 'D'), 1);
    EXPECT_STREQ(path, "D:\\");
    EXPECT_EQ(list_end, 1);  // the root was listed once
    EXPECT_EQ(found_on_drive['D' - 'A'], 1);
  }
  EXPECT_EQ(dos::get_drive(), 'D' - 'A');
}

TEST(SearchDrive, TwoInstallationsInTurnThenTheFirstAgain) {
  Session b({hard('C')}, location_rig::Options());
  b.file('C', "A/WINGVAR");
  b.file('C', "B/C/WINGVAR");
  const char* expected[] = {"C:\\A\\", "C:\\B\\C\\", "C:\\A\\", "C:\\B\\C\\"};
  for (const char* e : expected) {
    char path[80] = {};
    EXPECT_EQ(search_drive(path, 'C'), 1);
    EXPECT_STREQ(path, e);
  }
}

TEST(SearchDrive, DriveWithoutInstallationEmptiesItsList) {
  Session b({hard('C')}, location_rig::Options());
  b.folder('C', "X/Y");
  b.folder('C', "Z");
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), -1);
  EXPECT_STREQ(path, "C:\\X\\Y\\");  // the folder probed last
  EXPECT_EQ(list_end, 0);
  EXPECT_EQ(probe_index, 0);
  EXPECT_EQ(expand_index, 0);
  EXPECT_TRUE(list_all_zero());
  EXPECT_EQ(found_on_drive['C' - 'A'], 0);
  // The next search lists the root anew and sees what is there now.
  b.file('C', "NEW/WINGVAR");
  location_rig::user_waits(b);
  memset(path, 0, sizeof path);
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\NEW\\");
}

// A restart because of an earlier find clears the flag first: when that
// installation has gone, the search ends instead of starting over for ever.
TEST(SearchDrive, RestartAfterTheInstallationWentAwayEnds) {
  Session b({hard('C')}, location_rig::Options());
  b.file('C', "A/WINGVAR");
  char path[80] = {};
  ASSERT_EQ(search_drive(path, 'C'), 1);
  std::filesystem::remove(b.host('C', "A/WINGVAR"));
  location_rig::user_waits(b);
  memset(path, 0, sizeof path);
  EXPECT_EQ(search_drive(path, 'C'), -1);
  EXPECT_EQ(found_on_drive['C' - 'A'], 0);
  EXPECT_EQ(list_end, 0);
  // Once it is back, the restart finds it and sets the flag again.
  b.file('C', "A/WINGVAR");
  b.file('C', "B/WINGVAR");
  location_rig::user_waits(b);
  memset(path, 0, sizeof path);
  ASSERT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\A\\");
  memset(path, 0, sizeof path);
  ASSERT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\B\\");
  memset(path, 0, sizeof path);
  EXPECT_EQ(search_drive(path, 'C'), 1);  // exhausted: starts over
  EXPECT_STREQ(path, "C:\\A\\");
  EXPECT_EQ(found_on_drive['C' - 'A'], 1);
}

TEST(SearchDrive, LongStoredPathIsShownButProbedAsTooLong) {
  Session b({hard('C')}, location_rig::Options());
  std::string deepest = location_rig::path_of_length(65);
  b.folder('C', location_rig::host_relative(deepest));
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), -7);
  EXPECT_STREQ(path, (deepest + "\\").c_str());
  EXPECT_NE(b.screen().find("row 0 boxed 1 " + quoted(deepest + "\\")), std::string::npos)
      << b.screen();
}

TEST(SearchDrive, SearchScreen) {
  Session b({hard('E')}, location_rig::Options());
  char path[80] = {};
  search_drive(path, 'E');
  std::string s = b.screen();
  EXPECT_NE(s.find("\"Searching Directories on the \""), std::string::npos) << s;
  EXPECT_NE(s.find("row -3 boxed 1 \" E:\\\\\""), std::string::npos) << s;
  EXPECT_NE(s.find("row 3 boxed 1 \" Esc\""), std::string::npos) << s;
  EXPECT_NE(s.find("\"  to abort search.\""), std::string::npos) << s;
  EXPECT_NE(s.find("row 0 boxed 1 \"E:\\\\\""), std::string::npos) << s;
}

// Esc noticed after a probe ends the search with the folder probed last; the
// next search goes on from there.
TEST(SearchDrive, EscEndsWithTheFolderProbedLastAndTheNextSearchResumes) {
  Session b({hard('C')}, location_rig::Options());
  for (const char* f : {"A", "B", "C"}) b.folder('C', f);
  b.file('C', "D/WINGVAR");
  bool pushed = false;
  b.front().on_poll = [&](int) {
    if (probe_index == 2 && !pushed) {
      pushed = true;
      b.machine().keyboard().push(27, 1);
    }
  };
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), -1);
  EXPECT_STREQ(path, "C:\\B\\");
  EXPECT_EQ(probe_index, 2);
  EXPECT_EQ(list_end, 4);  // the list is kept
  b.front().on_poll = nullptr;
  memset(path, 0, sizeof path);
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\D\\");
}

TEST(SearchDrive, TwoHundredFoldersInTheRoot) {
  Session b({hard('C')}, location_rig::Options());
  for (int i = 0; i < 200; ++i) {
    char name[8];
    snprintf(name, sizeof name, "F%03d", i);
    b.folder('C', name);
  }
  b.file('C', "F000/SIM/WINGVAR");
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\F000\\SIM\\");
  // Searching on walks the rest and then starts over.
  b.file('C', "F199/WINGVAR");
  location_rig::user_waits(b);
  memset(path, 0, sizeof path);
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\F199\\");
}

// Esc pressed while a folder is listed: that listing is taken back whole
// and the next search lists the folder again, so the folders below it are
// searched. Late in a long listing the entries taken back fill chunks that
// went into files.
struct CutListing {
  const char* name;
  int roots;        // folders in the root
  const char* cut;  // the folder whose listing Esc cuts ("" for the root)
  int32_t at;       // entries written when Esc comes
};

void PrintTo(const CutListing& c, std::ostream* os) {
  *os << c.name;
}

class EscDuringAListing : public ::testing::TestWithParam<CutListing> {};

TEST_P(EscDuringAListing, TheNextSearchListsItAgainAndFinds) {
  const CutListing& c = GetParam();
  location_rig::MemoryFolder folder;
  Session b({location_rig::hard_in(folder, 'C')}, location_rig::Options().without_mouse());
  for (int i = 0; i < c.roots; ++i) {
    char name[16];
    snprintf(name, sizeof name, "R%05d", i);
    b.folder('C', name);
  }
  for (int i = 0; i < 40; ++i) b.folder('C', "SUB/S" + std::to_string(i));
  b.file('C', "SUB/S39/WINGVAR");
  std::string cut = std::string("C:\\") + c.cut;
  bool pushed = false;
  int32_t written_before = -1;
  b.front().on_poll = [&](int) {
    bool listing_it = strcmp(c.cut, "") == 0 ? expand_index == 0 && !expand_pending
                                             : expand_pending && cut == expand_cursor.path;
    if (listing_it && written_before < 0) written_before = list_end;
    if (listing_it && !pushed && list_end - written_before >= c.at) {
      pushed = true;
      b.machine().keyboard().push(27, 1);
    }
  };
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), -1);
  b.front().on_poll = nullptr;
  ASSERT_TRUE(pushed);
  EXPECT_EQ(list_end, written_before);  // what the cut listing wrote is taken back
  if (strcmp(c.cut, "") == 0) {
    EXPECT_STREQ(path, "C:\\");  // nothing but the root probed yet
  }
  EXPECT_EQ(found_on_drive['C' - 'A'], 0);
  memset(path, 0, sizeof path);
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\SUB\\S39\\");
  // Every folder was written once: the root's, SUB's forty, none twice.
  EXPECT_EQ(list_end, c.roots + 1 + 40);
}

INSTANTIATE_TEST_SUITE_P(Listings, EscDuringAListing,
                         ::testing::Values(CutListing{"Root", 30, "", 10},
                                           CutListing{"SubFolder", 30, "SUB\\", 20},
                                           CutListing{"LongRootPastTwoChunks", 12000, "", 11000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The DOS names of the chunk files waiting in TEMP.
std::vector<std::string> chunk_files() {
  std::vector<std::string> out;
  std::string pattern = std::string(dos::env("TEMP")) + "\\DL*.TMP";
  dos::FindRecord r{};
  for (int rc = dos::find_first(pattern.c_str(), 0, r); rc == 0; rc = dos::find_next(r))
    out.push_back(r.name);
  return out;
}

// A million folders waiting fit the program's 600 K: the list takes its one
// block, the rest waits in files in TEMP, and everything comes back in the
// order written, the files going as the expand cursor leaves them.
TEST(WaitingList, AMillionFoldersComeBackInOrder) {
  Session b({hard('C')}, location_rig::Options().without_graphics());
  std::string listing;
  for (int i = 0; i < 1000; ++i) listing += "D" + std::to_string(i) + "          <DIR>\r\n";
  b.file('C', "ONE.LST", listing);
  const uint16_t free_before = dos::largest_free_paragraphs();
  auto folder_of = [](int n) { return "C:\\P" + std::to_string(n) + "\\"; };
  for (int n = 0; n < 1000; ++n) {
    int h = dos::open_read("C:\\ONE.LST", dos::Mode::Text);
    ASSERT_GE(h, 0);
    ASSERT_EQ(read_listing(h, folder_of(n).c_str(), kNoButton), 0);
    dos::close(h);
  }
  EXPECT_EQ(list_end, 1000000);
  EXPECT_EQ(list_short, 0);
  EXPECT_EQ(dos::largest_free_paragraphs(), free_before);
  size_t files = chunk_files().size();
  EXPECT_GT(files, 100u);

  // The probe cursor reads all, then the expand cursor, dropping the files.
  for (int pass = 0; pass < 2; ++pass) {
    ListCursor* cursor = pass == 0 ? &probe_cursor : &expand_cursor;
    char* own = dir_list + (pass == 0 ? 1 : 2) * kListChunkBytes;
    for (int n = 0; n < 1000; ++n)
      for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(read_dir_entry(cursor, own, static_cast<int16_t>(pass)), 1) << n << " " << i;
        ASSERT_EQ(cursor->path, folder_of(n) + "D" + std::to_string(i) + "\\");
        cursor->taken += 1;
      }
    if (pass == 0) {
      EXPECT_EQ(chunk_files().size(), files);
    }
  }
  EXPECT_LE(chunk_files().size(), 1u);  // the expand cursor's last chunk at most
  clear_dir_list();
  EXPECT_TRUE(chunk_files().empty());
}

// When TEMP cannot take a chunk, folders are left out: a search that then
// finds nothing says it could not search the whole drive, never "not found",
// and the menu shows that.
TEST(SearchDrive, FoldersThatCannotBeKeptAreNeverNotFound) {
  location_rig::MemoryFolder folder;
  Session b({location_rig::hard_in(folder, 'C')}, location_rig::Options());
  for (int i = 0; i < 10000; ++i) {
    char name[16];
    snprintf(name, sizeof name, "R%05d", i);
    b.folder('C', name);
  }
  // The second chunk's file cannot be made while a folder stands in its place
  // (the first stays in the readers' buffers).
  std::string blocker = b.machine().dos().own_drive_host_folder() + "/TEMP/DL000001.TMP";
  std::filesystem::create_directories(blocker);
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), kSearchNotWhole);
  EXPECT_EQ(list_end, 0);  // emptied, as after any walk to its end
  EXPECT_EQ(list_short, 0);
  show_path_status(kSearchNotWhole);
  EXPECT_NE(b.screen().find("row -3 boxed 4 \"Not enough memory to search the whole drive,\""),
            std::string::npos)
      << b.screen();
  // With room again the whole drive is searched.
  std::filesystem::remove(blocker);
  b.file('C', "R09999/WINGVAR");
  location_rig::user_waits(b);
  memset(path, 0, sizeof path);
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\R09999\\");
}

// Names may hold _ - $ ~ ! # % & ' ( ) @ ^ { } as well as letters and digits.
TEST(SearchDrive, FolderNamesWithSymbolsAreSearched) {
  Session b({hard('C')}, location_rig::Options());
  b.file('C', "MY_GAMES/SIM/WINGVAR");
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\MY_GAMES\\SIM\\");
}

// A host folder with a second dot has a numbered name DOS can type.
TEST(SearchDrive, FolderNamesWithTwoDotsAreSearchedAndTyped) {
  Session b({hard('C')}, location_rig::Options());
  b.file('C', "Games/Veltra.3.0/WINGVAR");
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\GAMES\\VELTRA~1.0\\");
  EXPECT_EQ(probe_file("c:\\games\\veltra~1.0", kProbeMarker, nullptr), 1);
}

// The backquote is a DOS name character too: such a folder is searched
// under its own name.
TEST(SearchDrive, FolderNamesWithABackquoteAreSearched) {
  Session b({hard('C')}, location_rig::Options());
  b.file('C', "A`B/SIM/WINGVAR");
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\A`B\\SIM\\");
}

TEST(SearchDrive, UsersOwnListingFilesStayAsTheyWere) {
  Session b({hard('C')}, location_rig::Options());
  b.file('C', "DIR.LST", "mine\r\n");
  b.file('C', "GAMES/DIR.LST", "mine too\r\n");
  b.file('C', "GAMES/SIM/WINGVAR");
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\GAMES\\SIM\\");
  EXPECT_EQ(testsupport::read_file(b.host('C', "DIR.LST")), "mine\r\n");
  EXPECT_EQ(testsupport::read_file(b.host('C', "GAMES/DIR.LST")), "mine too\r\n");
  EXPECT_FALSE(testsupport::exists(b.machine().dos().own_drive_host_folder() + "/TEMP/DIR.LST"));
}

TEST(SearchDrive, ReadOnlyDriveIsSearched) {
  auto c = hard('C');
  c.read_only = true;
  Session b({c}, location_rig::Options());
  b.file('C', "GAMES/SIM/WINGVAR");
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\GAMES\\SIM\\");
}

// A failed listing does not hide an installation found later in that search.
TEST(SearchDrive, FindAfterAFailedListingReturnsItsFolder) {
  Session b({hard('C')}, location_rig::Options());
  b.folder('C', "A/SUB");
  b.file('C', "B/C/WINGVAR");
  // The listing file cannot be made while a folder stands in its place.
  std::string blocker = b.machine().dos().own_drive_host_folder() + "/TEMP/DIR.LST";
  b.front().on_poll = [&](int) {
    if (expand_index == 0 && probe_index == 2) std::filesystem::create_directories(blocker);
    if (expand_index == 1) std::filesystem::remove(blocker);
  };
  char path[80] = {};
  EXPECT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\B\\C\\");
  EXPECT_EQ(found_on_drive['C' - 'A'], 1);
}

// --- search_dialog --------------------------------------------------------------

// The letter box shown at each wait of the dialog: the last row-0 box of
// the form " X:\" in each block.
std::string letters_shown(const std::string& transcript) {
  std::string out;
  const std::string head = "row 0 boxed ";
  size_t at = 0;
  while ((at = transcript.find("== wait", at)) != std::string::npos) {
    size_t end = transcript.find("== wait", at + 1);
    if (end == std::string::npos) end = transcript.size();
    char last = '-';
    for (size_t line = at; line < end;) {
      size_t stop = transcript.find('\n', line);
      if (stop == std::string::npos || stop > end) stop = end;
      std::string text = transcript.substr(line, stop - line);
      size_t q = text.find(" \" ");
      if (text.rfind(head, 0) == 0 && q != std::string::npos && text.size() == q + 8 &&
          text.compare(q + 4, 4, ":\\\\\"") == 0)
        last = text[q + 3];
      line = stop + 1;
    }
    out += last;
    at = end;
  }
  return out;
}

// Button centres on row 0 (y 174): " <=" after 30 blank cells, " =>" after 41.
const char kClickLower[] = "click 275 174\n";
const char kClickRaise[] = "click 363 174\n";

TEST(SearchDialog, ArrowButtonsAndKeysStopAtAAndZ) {
  std::string script = std::string("key Left\nkey Left\nkey Left\n") + kClickLower + "type Z\n" +
                       kClickRaise + "key Right\ntype 1\nkey Right\nkey Right\n" + kClickLower +
                       "key Tab\nkey Enter\n";
  Session b({hard('C')}, location_rig::Options().with_script(script));
  char path[80] = "C:\\KEEP";
  EXPECT_EQ(search_dialog(path, -6), -6);  // Skip
  EXPECT_STREQ(path, "C:\\KEEP");
  EXPECT_EQ(letters_shown(b.transcript()), "CBAAAZZZ?@AAA");
}

TEST(SearchDialog, KeysWithoutAMouse) {
  Session b({hard('C')}, location_rig::Options().without_mouse().with_script(
                             "type z\nkey Right\nkey Left\ntype #\nkey Left\nkey Right\n"
                             "key Down\nkey Enter\n"));
  char path[80] = "C:\\KEEP";
  EXPECT_EQ(search_dialog(path, 3), 3);  // Down to Skip, Enter
  EXPECT_EQ(letters_shown(b.transcript()), "CZZY??@@");
}

struct RefusedCase {
  const char* script;
  int16_t result;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.script;
}

class SearchDialogRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SearchDialogRefused, WithoutTheSearchScreen) {
  Session b({hard('C')}, location_rig::Options().with_script(GetParam().script));
  char path[80] = "C:\\KEEP";
  EXPECT_EQ(search_dialog(path, 3), GetParam().result);
  EXPECT_STREQ(path, "C:\\KEEP");
  EXPECT_EQ(b.screen().find("Searching"), std::string::npos) << b.screen();
}

INSTANTIATE_TEST_SUITE_P(Letters, SearchDialogRefused,
                         ::testing::Values(RefusedCase{"type 1\nkey Enter\n", -3},
                                           RefusedCase{"type a\nkey Enter\n", -5},
                                           RefusedCase{"type B\nkey Enter\n", -5},
                                           RefusedCase{"type Q\nkey Enter\n", -3},
                                           RefusedCase{"key Tab\nkey Enter\n", 3}));

TEST(SearchDialog, QuitEndsTheRun) {
  Session b({hard('C')}, location_rig::Options().with_script("key Up\nkey Enter\n"));
  char path[80] = {};
  EXPECT_THROW(search_dialog(path, 3), mach::ProgramExit);
}

void make_ready(Session& b, char letter, const std::string& rel) {
  b.file(letter, rel + "/WINGVAR");
  b.file(letter, rel + "/WPNSDATA/WPNSTABL.DAT");
  b.file(letter, rel + "/MUSIC/A.MID");
}

TEST(SearchDialog, SearchOnTheSameDriveGoesOnAnotherDriveStartsAfresh) {
  Session b({hard('C'), hard('D')}, location_rig::Options().with_script("type C\nkey Enter\n"
                                                                        "type C\nkey Enter\n"
                                                                        "type D\nkey Enter\n"
                                                                        "type C\nkey Enter\n"));
  make_ready(b, 'C', "A");
  make_ready(b, 'C', "B/C");
  make_ready(b, 'D', "X");
  char path[80] = {};
  // The start-up search.
  ASSERT_EQ(search_drive(path, 'C'), 1);
  EXPECT_STREQ(path, "C:\\A\\");
  EXPECT_EQ(search_dialog(path, 3), 3);
  EXPECT_STREQ(path, "C:\\B\\C\\");
  EXPECT_EQ(search_dialog(path, 3), 3);  // exhausted: starts over
  EXPECT_STREQ(path, "C:\\A\\");
  EXPECT_EQ(search_dialog(path, 3), 3);
  EXPECT_STREQ(path, "D:\\X\\");
  EXPECT_EQ(last_searched_drive, 'D');
  // Back on C the list was emptied again: the first installation comes first.
  EXPECT_EQ(search_dialog(path, 3), 3);
  EXPECT_STREQ(path, "C:\\A\\");
}

TEST(SearchDialog, DriveWithoutInstallationReportsMinus1) {
  Session b({hard('C'), hard('D')}, location_rig::Options().with_script("type D\nkey Enter\n"));
  b.folder('D', "EMPTY");
  char path[80] = "C:\\KEEP";
  EXPECT_EQ(search_dialog(path, 3), -1);
  EXPECT_STREQ(path, "D:\\EMPTY\\");
}

}  // namespace
