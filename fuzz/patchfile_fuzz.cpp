// The host stand-in patch tool over a fuzzed patch file, in a drive beside
// links out and a FIFO: it ends, writes only regular files with DOS names
// inside the patch folder, and changes nothing outside the drive.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_support.h"
#include "machine/dos/names.h"
#include "tools/gopatch.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a deleted VICTIM.TXT fails the
// comparison with "outside" just as an altered one does.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Fixture {
  fuzz::TempDir top;
  std::string drive, folder, outside;
  Fixture() {
    drive = top / "drive";
    folder = drive + "/GAMES";
    outside = top / "outside";
    fuzz::write_file(outside + "/VICTIM.TXT", "outside");
    fs::create_directories(folder);
    // The tool's one line a run goes nowhere.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  }
  // Runs before each input. The folder is emptied first because the calls that create the links
  // throw when the name is already taken.
  void reset() {
    // remove_all deletes a link itself and not its target, so clearing LINK.TXT and OUTDIR leaves
    // the outside folder as it was.
    for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    fs::create_symlink(outside + "/VICTIM.TXT", folder + "/LINK.TXT");
    // The target does not exist: a tool that opened this name for writing would create NEW.TXT
    // outside, and the count of outside entries would become 2.
    fs::create_symlink(outside + "/NEW.TXT", folder + "/DANGLE.TXT");
    fs::create_directory_symlink(outside, folder + "/OUTDIR");
    ::mkfifo((folder + "/FIFO.DAT").c_str(), 0644);
    fuzz::write_file(folder + "/Long Name.txt", "kept");
    ::setenv("SIMPATCH_DRIVE_C", drive.c_str(), 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  f.reset();
  fuzz::write_file(f.folder + "/P.RTP", std::string(reinterpret_cast<const char*>(data), size));
  char arg0[] = "gopatch", arg1[] = "/NOI", arg2[] = "C:\\GAMES", arg3[] = "P.RTP";
  char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
  int status = gopatch_main(4, argv);
  FUZZ_CHECK(status == 0 || status == 3, "status %d", status);
  for (const auto& e : fs::directory_iterator(f.folder)) {
    std::string name = e.path().filename().string();
    // Links are passed over before the type check because is_regular_file() follows them, and
    // OUTDIR would then count as a folder. The other three names are put there by the harness.
    if (e.is_symlink() || name == "FIFO.DAT" || name == "Long Name.txt" || name == "P.RTP")
      continue;
    FUZZ_CHECK(e.is_regular_file(), "%s is no file", name.c_str());
    FUZZ_CHECK(dos::names::valid_name(name) && dos::names::parse_element(name) == name, "made %s",
               name.c_str());
  }
  FUZZ_CHECK(fs::is_fifo(f.folder + "/FIFO.DAT"), "the FIFO went");
  FUZZ_CHECK(read_file(f.outside + "/VICTIM.TXT") == "outside", "wrote outside");
  size_t outside_entries = 0;
  for (const auto& e : fs::directory_iterator(f.outside)) outside_entries += !e.path().empty();
  FUZZ_CHECK(outside_entries == 1, "made a file outside");
  FUZZ_CHECK(std::distance(fs::directory_iterator(f.drive), fs::directory_iterator()) == 1,
             "made a file beside the patch folder");
  return 0;
}
