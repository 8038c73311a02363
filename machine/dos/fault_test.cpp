// The machine's fault setting: the Nth file operation of a run fails, with a
// DOS error or a device error through the critical-error hook.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos/dos.h"
#include "machine/dos/dos_machine.h"
#include "machine/machine.h"
#include "machine/shell/shell.h"
#include "tests/support/testsupport.h"

namespace dos {
namespace {

using testsupport::TempDir;

// Each operation, made as the second of the run after an open of C:\A.TXT
// (handle 5) that itself is the first.
struct Op {
  const char* name;
  std::function<int()> call;
  int ignored;  // the result when the device error is answered ignore
};

std::vector<Op> operations() {
  static char buf[8];
  static DiskFree free_space;
  return {
      {"open", [] { return open_read("C:\\B.TXT", Mode::Binary); }, 0},
      {"create", [] { return create("C:\\NEW.TXT"); }, 0},
      {"read", [] { return read(5, buf, 4); }, 0},
      {"write", [] { return write(5, buf, 4); }, 4},
      {"close", [] { return close(5); }, 0},
      {"remove", [] { return remove("C:\\B.TXT"); }, 0},
      {"chdir", [] { return chdir("C:\\SUB"); }, 0},
      {"disk_free", [] { return disk_free(3, free_space); }, 0},
      {"child", [] { return shell::run("dir C:\\ /ad > NUL"); }, 0},
  };
}

class FaultSetting : public ::testing::TestWithParam<size_t> {
 protected:
  void start(const mach::FaultInjection& fault) {
    testsupport::write_file(dir_ / "c/A.TXT", "alpha");
    testsupport::write_file(dir_ / "c/B.TXT", "beta");
    testsupport::make_dirs(dir_ / "c/SUB");
    mach::DriveSetting c;
    c.letter = 'C';
    c.folders = {dir_ / "c"};
    mach::Settings s;
    s.drives = {c};
    s.start_path = "C:\\SIMPATCH.EXE";
    s.fault = fault;
    machine_ = std::make_unique<mach::Machine>(s);
  }
  Op op() const { return operations()[GetParam()]; }
  // Opens C:\A.TXT as handle 5 (the first counted operation) and makes the
  // operation under test (the second).
  int run_op() {
    int h = open_read("C:\\A.TXT", Mode::Binary);
    EXPECT_EQ(h, 5);
    if (reopens()) {
      // A file open for writing, as handle 5.
      close(h);
      EXPECT_EQ(create("C:\\A.TXT"), 5);
    }
    return op().call();
  }
  uint64_t count() { return machine_->dos().operation_count(); }
  bool reopens() const {
    return std::string(op().name) == "write" || std::string(op().name) == "close";
  }
  bool data() const {
    return std::string(op().name) == "read" || std::string(op().name) == "write";
  }

  TempDir dir_;
  std::unique_ptr<mach::Machine> machine_;
};

int hook_calls = 0;
CriticalAnswer hook_answer = CriticalAnswer::Fail;
uint16_t hook_code = 0;
CriticalResult hook(const CriticalError& e) {
  ++hook_calls;
  hook_code = e.code;
  return {hook_answer, 0};
}

TEST_P(FaultSetting, WithoutTheSettingNothingFailsAndEachCallCounts) {
  start({});
  EXPECT_EQ(count(), 0u);
  EXPECT_GE(run_op(), 0) << op().name;
  if (std::string(op().name) == "child") {
    EXPECT_GT(count(), 2u);  // the start, then the listing's own file calls
  } else {
    EXPECT_EQ(count(), reopens() ? 4u : 2u) << op().name;
  }
}

TEST_P(FaultSetting, TheNamedOperationFailsWithTheDosError) {
  mach::FaultInjection f;
  f.fail_at = reopens() ? 4 : 2;  // open (close, create), then the operation
  f.dos_error = kAccessDenied;
  start(f);
  int rc = run_op();
  if (std::string(op().name) == "disk_free" || std::string(op().name) == "child") {
    EXPECT_EQ(rc, -1) << op().name;
  } else {
    EXPECT_EQ(rc, -kAccessDenied) << op().name;
  }
  // Only that one: the same call again succeeds.
  if (std::string(op().name) != "close" && std::string(op().name) != "remove") {
    EXPECT_GE(op().call(), 0) << op().name;
  }
}

struct DeviceCase {
  CriticalAnswer answer;
  bool fails;  // else the call returns as done
};

TEST_P(FaultSetting, AsADeviceErrorTheHookAnswers) {
  for (auto [answer, fails] :
       {DeviceCase{CriticalAnswer::Fail, true}, DeviceCase{CriticalAnswer::Retry, false},
        DeviceCase{CriticalAnswer::Ignore, false}}) {
    SCOPED_TRACE(std::string(op().name) + " answered " + std::to_string(int(answer)));
    machine_.reset();
    mach::FaultInjection f;
    f.fail_at = reopens() ? 4 : 2;
    f.as_device_error = true;
    f.device_code = 2;
    start(f);
    set_critical_error_hook(hook);
    hook_calls = 0;
    hook_answer = answer;
    int rc = run_op();
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(hook_code, 2);
    if (fails) {
      EXPECT_LT(rc, 0);
    } else if (answer == CriticalAnswer::Ignore && !data()) {
      // DOS allows ignore only for a file's data; elsewhere the call fails.
      EXPECT_LT(rc, 0);
    } else if (answer == CriticalAnswer::Ignore) {
      EXPECT_EQ(rc, op().ignored);
    } else {
      EXPECT_GE(rc, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSetting, ::testing::Range<size_t>(0, 9),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(operations()[info.param].name);
                         });

}  // namespace
}  // namespace dos
