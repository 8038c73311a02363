// The purge tool over squadron files whose host names clash as DOS names:
// every one goes, whatever names the others had, and the rest stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/machine.h"
#include "sqclear/sqclear.h"
#include "tests/support/testsupport.h"

namespace {

// Fills a temporary folder that stands in for C:\SQ, runs the tool's entry point in-process from
// that directory, then compares the host folder's listing and contents with the kept list.
TEST(SqclearClash, PurgesAClashSetAndKeepsTheRest) {
  testsupport::TempDir drive;
  // The campaign and squadron names are too long for 8.3 and share their opening letters, so their
  // short forms compete; the last two differ only in case, which DOS ignores.
  const std::vector<std::string> purged = {
      "campaign1.cam",      "campaign2.cam",      "campaign3.cam", "campaign4.cam", "campaign5.cam",
      "squadron alpha.sqj", "squadron bravo.sqj", "Pilot2.sqj",    "PILOT2.SQJ"};
  // These share stems with purged files, such as pilot2.dat beside Pilot2.sqj, but differ in
  // extension.
  const std::vector<std::string> kept = {"campaign.txt", "pilot2.dat", "squadron.cfg",
                                         "README.TXT"};
  // Each file holds its own name, so the final loop can tell whether a survivor's contents
  // changed.
  for (const std::string& f : purged) testsupport::write_file(drive / ("SQ/" + f), f);
  for (const std::string& f : kept) testsupport::write_file(drive / ("SQ/" + f), f);
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {drive.path()};
  settings.drives = {c};
  mach::Machine machine(settings);
  // DOS counts drives from zero at A, so 2 is C.
  dos::set_drive(2);
  ASSERT_EQ(dos::chdir("C:\\SQ"), 0);
  char name[] = "C:\\SQ\\SQCLEAR.EXE";
  char* argv[] = {name, nullptr};
  sqclear_main(1, argv);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(drive / "SQ"))
    left.push_back(e.path().filename().string());
  // Directory iteration order is unspecified, so both lists are sorted before comparing.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  for (const std::string& f : kept) EXPECT_EQ(testsupport::read_file(drive / ("SQ/" + f)), f);
}

}  // namespace
