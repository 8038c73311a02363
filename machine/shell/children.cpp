/*
 * Keeps the one pointer to the host's child runner and, while it is null, hands out a fallback
 * that refuses with a reason, so callers always get a usable reference.
 */
#include "machine/shell/children.h"

namespace shell::child {

namespace {

// Not owned: nothing here deletes it, so the runner must outlive its last use.
Runner* installed = nullptr;

// A machine without a host: no child starts.
class NoRunner final : public Runner {
 public:
  Outcome run_host(const Surroundings&, const HostProgram&, const Watch&) override {
    return none();
  }
  Outcome run_dos(const Surroundings&, const DosProgram&, const Watch&) override { return none(); }
  // Null here, so a caller must test the session before using it.
  std::unique_ptr<Session> new_session() override { return nullptr; }
  bool session_serves(const std::string&) override { return false; }
  ImageMount emulator_image_mount(const std::string&, bool, std::string& why) override {
    why = kNoHost;
    return ImageMount::Refused;
  }
  std::string disk_version(const std::string&) override { return {}; }
  bool sandbox_available(std::string& why) override {
    why = kNoHost;
    return false;
  }
  std::string sandbox_refusal(const std::string& why) override { return why; }
  std::string find_on_path(const std::string&) override { return {}; }

 private:
  static constexpr const char* kNoHost = "no host to run children";
  // Outcome's defaults already say NotStarted with status -1; only the reason is added.
  static Outcome none() {
    Outcome o;
    o.why = kNoHost;
    return o;
  }
};

}  // namespace

void install(Runner* runner) {
  // Passing null brings the refusing runner back.
  installed = runner;
}

Runner& runner() {
  static NoRunner none;
  return installed ? *installed : none;
}

}  // namespace shell::child
