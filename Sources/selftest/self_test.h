#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "selftest/group_lines.h"
#include "selftest/self_test_parts.h"

namespace tessaranth {

// The check callback that every group outside SelfTest takes: the case's outcome and its label.
// Called synchronously, only while the group runs, on the thread that runs the self-test.
using Check = std::function<void(bool ok, const std::string& label)>;

// The outcome of one case: what its body returns, or a failure when the body throws, so that an
// exception fails that case only and the group goes on with the next one.
template <class Body>
bool outcomeOf(Body&& body) noexcept {
  try {
    return static_cast<bool>(body());
  } catch (...) {
    return false;
  }
}

// The verdict of the `--selftest` mode: it counts passed and failed cases and prints one line
// for every failure ("FAIL <label> (line N)") and, when passes are shown, one for every pass
// ("ok <label>"), then the summary. Lines go to the output only (standard output in the
// product); nothing goes to standard error.
//
// The groups that belong to SelfTest itself call check() directly, so a failure prints the line
// of the failing check in their own source; every other group gets a callback (callback()) that
// prints its group's fixed number. All checks are made on the thread that runs the self-test; the
// output alone is guarded, since the runner's watchdog may print from its own thread.
class SelfTest {
 public:
  // Receives one line without its newline.
  using Output = std::function<void(std::string_view line)>;

  // `showPasses` nothing: read once from the environment (TESSARANTH_SELFTEST_ALL present).
  explicit SelfTest(Output output, std::optional<bool> showPasses = std::nullopt);
  SelfTest(const SelfTest&) = delete;
  SelfTest& operator=(const SelfTest&) = delete;

  // Whether passes are printed for this value of TESSARANTH_SELFTEST_ALL (nullptr: absent): any
  // value counts, the empty one included.
  static bool showPassesFrom(const char* value) { return value != nullptr; }
  // Standard output, one line per call.
  static Output standardOutput();

  // Counts one case; its line number is that of the call (the builtin, not std::source_location,
  // which the older clang we build with lacks over libstdc++).
  void check(bool ok, std::string_view label, int line = __builtin_LINE()) {
    record(ok, label, line);
  }
  // Counts one case whose outcome the build settled (a static_assert beside the call).
  void settled(std::string_view label, int line = __builtin_LINE()) { record(true, label, line); }
  // A case that cannot run on this system: printed always, counted neither way.
  void skip(std::string_view label, std::string_view reason);
  // Counts one case with the given line number (the callbacks' fixed numbers).
  void record(bool ok, std::string_view label, int line);
  // The callback for a group outside SelfTest: every case it reports carries the group's number.
  Check callback(GroupLine group);
  // A line that counts for nothing (report lines, the watchdog).
  void print(std::string_view line);

  // SelfTest's own groups, in the order of the run; each takes the components it checks, the
  // product's by default.
  void wire(const PhoneWireParts& parts = {});
  void annexB(const AnnexBParts& parts = {});
  void scroll(const PhoneInputParts& parts = PhoneInputParts::product());
  // Ends with systemShortcuts().
  void keys(const PhoneInputParts& parts = PhoneInputParts::product(),
            const ShortcutParts& shortcuts = {});
  void systemShortcuts(const ShortcutParts& parts = {});
  void layout(const PhoneLayoutParts& parts = {});
  void files(const FileParts& parts = {});
  // The live video groups, last in the run: an encode and decode of a moving picture, and the
  // per-frame quality levels of a whole-screen change.
  void decodeRoundTrip(VideoCodec codec, const VideoParts& parts = {});
  void quickSwitch(const VideoParts& parts = {});

  std::int64_t passes() const { return passes_; }
  std::int64_t failures() const { return failures_; }
  bool showsPasses() const { return showPasses_; }
  // "selftest: <passed> passed, <failed> failed".
  std::string summary() const;
  // The process's exit status: 0 when no case failed, else 1.
  int status() const { return failures_ == 0 ? 0 : 1; }

 private:
  Output output_;
  bool showPasses_;
  std::int64_t passes_ = 0;
  std::int64_t failures_ = 0;
  std::mutex outputMutex_;
};

}  // namespace tessaranth
