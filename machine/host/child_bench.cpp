// Starting a host child program and waiting for it, in the sandbox and
// without: what the sandbox adds to every child the update runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "machine/dos/dos.h"
#include "machine/host/child.h"
#include "machine/machine.h"
#include "machine/shell/shell.h"
#include "machine/shell/shell_machine.h"

namespace {

namespace fs = std::filesystem;

// A machine of one drive C on a host folder.
mach::Settings drive_c(const std::string& folder, bool sandbox) {
  mach::Settings settings;
  mach::DriveSetting c;
  c.letter = 'C';
  c.folders = {folder};
  settings.drives = {c};
  settings.sandbox_children = sandbox;
  return settings;
}

void child_start(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "childbench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string drive = pattern;
  // An ELF program that does nothing, as the update's tools are ELF files.
  fs::copy_file(host::child::find_on_path("true"), drive + "/TRUE.EXE");
  mach::Settings settings = drive_c(drive, state.range(0) != 0);
  {
    mach::Machine machine(settings);
    dos::set_drive(2);
    for (auto _ : state) benchmark::DoNotOptimize(shell::run("TRUE.EXE"));
  }
  fs::remove_all(drive);
}
BENCHMARK(child_start)->ArgName("sandbox")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Processor time (clock ticks) of a process and everything below it.
long tree_ticks(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  long total = 0;
  std::ifstream stat(proc + "/stat");
  std::string line;
  std::getline(stat, line);
  if (size_t close = line.rfind(')'); close != std::string::npos) {
    std::istringstream fields(line.substr(close + 2));
    std::string v;
    for (int i = 0; i < 13 && fields >> v; ++i)
      if (i == 11 || i == 12) total += std::stol(v);
  }
  std::ifstream children(proc + "/task/" + std::to_string(pid) + "/children");
  for (int child; children >> child;) total += tree_ticks(child);
  return total;
}

// A DOS child through the run's emulator: from the machine's command to
// the child's first DOS call (a one-byte write into a host pipe that a
// thread of ours waits on), the emulator started ahead as the updater
// starts it. Eight children a run, as the demo's update has.
void dos_child_start(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "childbench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string drive = pattern;
  // mov dx,name; mov ax,3D01h; int 21h; mov bx,ax; mov ah,40h; mov cx,1;
  // int 21h; mov ax,4C00h; int 21h; name: "C:\FIRST.PIP",0
  static const unsigned char first[] = {0xBA, 0x16, 0x01, 0xB8, 0x01, 0x3D, 0xCD, 0x21, 0x89,
                                        0xC3, 0xB4, 0x40, 0xB9, 0x01, 0x00, 0xCD, 0x21, 0xB8,
                                        0x00, 0x4C, 0xCD, 0x21, 'C',  ':',  '\\', 'F',  'I',
                                        'R',  'S',  'T',  '.',  'P',  'I',  'P',  0};
  {
    FILE* f = std::fopen((drive + "/FIRST.COM").c_str(), "wb");
    std::fwrite(first, 1, sizeof first, f);
    std::fclose(f);
  }
  const std::string pipe = drive + "/FIRST.PIP";
  ::mkfifo(pipe.c_str(), 0600);
  int fd = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  mach::Settings settings = drive_c(drive, state.range(0) != 0);
  {
    mach::Machine machine(settings);
    dos::set_drive(2);
    shell::prepare("C:\\FIRST.COM");
    // Its own start over, as after the updater's first screens.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (auto _ : state) {
      using Clock = std::chrono::steady_clock;
      Clock::time_point arrived{};
      std::thread waiter([&] {
        char byte = 0;
        if (::read(fd, &byte, 1) == 1) arrived = Clock::now();
      });
      auto began = Clock::now();
      shell::run("C:\\FIRST.COM");
      waiter.join();
      state.SetIterationTime(std::chrono::duration<double>(arrived - began).count());
    }
    // Then waiting for the next child, as at the prompt for the second disk.
    const int pid = machine.shell().dos_session().pid();
    const long before = tree_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    state.counters["idle_cpu_%"] =
        100.0 * static_cast<double>(tree_ticks(pid) - before) / ::sysconf(_SC_CLK_TCK) / 10;
  }
  ::close(fd);
  fs::remove_all(drive);
}
BENCHMARK(dos_child_start)
    ->ArgName("sandbox")
    ->Arg(1)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
