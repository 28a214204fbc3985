// Lines of the phone debug pipe through the phone command interpreter, with a live session, a
// phone window, two displays and a link that takes images: no line crashes it, a secret handed
// to the unlock never holds a space, a file list never holds an empty path or a bar, and a line
// reaches the phone window only when no command took it.

#include "host/phone_pipe_interpreter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fuzz_check.h"
#include "support/manual_queue.h"
#include "support/recording_phone_window.h"

using namespace tessaranth;

namespace {

class Link final : public ServiceLink {
 public:
  Link() : ServiceLink("session-1", "127.0.0.1:1", false) {}
  void sendAsync(MsgType, Bytes) override { ++sent; }
  FileLink::Pressure filePressure() const override { return {}; }
  void follow(DisplayId, double, double, double, double) override { ++follows; }
  void follow(std::int32_t, Duration, Duration) override { ++follows; }
  int sent = 0;
  int follows = 0;
};

class Locator final : public AppWindowLocator {
 public:
  Executor& queue() override { return queue_; }
  std::vector<DisplayId> pickableDisplays() override { return {1, 2}; }
  std::optional<Frame> frontWindow(std::int32_t) override { return std::nullopt; }
  std::optional<Frame> windowFrame(std::uint32_t window) override {
    if (window % 2) return std::nullopt;
    return Frame{double(window % 4000), 0, 100, 100};
  }
  std::optional<DisplayId> displayFor(const Frame& frame, const std::vector<DisplayId>&) override {
    return frame.x < 2000 ? DisplayId(1) : DisplayId(2);
  }
  void run() { queue_.runUntilIdle(); }

 private:
  test::ManualQueue queue_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto state = std::make_shared<HostState>();
  HostLink link;
  link.takesImages = size % 2 == 0;
  state->link = link;
  auto session = std::make_shared<Link>();
  auto window = std::make_shared<test::RecordingPhoneWindow>(nullptr, [](MsgType, Bytes) {});
  auto locator = std::make_shared<Locator>();
  int actions = 0;

  PhonePipeInterpreter::Actions wiring;
  wiring.state = state;
  wiring.lastStats = [] { return std::string("30 fps, 1.0 Mbps"); };
  wiring.showPhone = wiring.stopPhone = wiring.disconnect =
      wiring.forgetPhoneUnlock = [&] { ++actions; };
  wiring.unlockPhone = [&](std::optional<std::string> secret, bool) {
    ++actions;
    if (secret) FUZZ_CHECK(!secret->empty() && secret->find(' ') == std::string::npos);
  };
  wiring.session = [&]() -> std::shared_ptr<ServiceLink> { return session; };
  wiring.window = [&]() -> std::shared_ptr<PhoneWindowPort> { return window; };
  wiring.windows = [&]() -> std::shared_ptr<AppWindowLocator> { return locator; };
  wiring.sendFiles = [&](std::vector<std::filesystem::path> files) {
    ++actions;
    for (const auto& file : files) {
      FUZZ_CHECK(!file.empty() && file.string().find('|') == std::string::npos);
    }
  };
  wiring.cancelTransfer = [&](const std::string&) { ++actions; };
  const PhonePipeInterpreter commands(std::move(wiring));

  // Each line feed ends a line, as the pipe splits them.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    const std::size_t windowLines = window->debugLines.size();
    const int before = actions + session->sent + session->follows;
    commands.run(line);
    locator->run();
    if (window->debugLines.size() > windowLines) {
      FUZZ_CHECK(window->debugLines.back() == line || window->debugLines.back() == "closebutton");
      FUZZ_CHECK(actions + session->sent + session->follows == before);
    }
  }
  return 0;
}
