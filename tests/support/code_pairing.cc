/*
 * Runs a host and a viewer as child processes and brings them to the point where a test can pair
 * them. startHost() comes first, since it makes the proxy and the host's log. readPairingLink()
 * finds the window through that log, grabs it and decodes the QR code; linkThroughProxy() and
 * code() then work on the link it leaves. Settings are put in this process's own environment, so
 * what one start sets is still there at the next.
 */
#include "support/code_pairing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "support/host_window_watch.h"
#include "support/screen_shot.h"
#include "support/test_display.h"

namespace tessaranth::test {

using namespace std::chrono_literals;

namespace {

// The value of `key` in the link's query; empty when it has none.
std::string linkValue(const std::string& link, const std::string& key) {
  const auto query = link.find('?');
  if (query == std::string::npos) return {};
  std::istringstream items(link.substr(query + 1));
  for (std::string item; std::getline(items, item, '&');) {
    // The key is matched together with its "=": for "c", the query "cx=1&c=42" gives "42". The
    // value is returned as it stands, with no percent-decoding.
    if (item.starts_with(key + "=")) return item.substr(key.size() + 1);
  }
  return {};
}

}  // namespace

CodePairing::CodePairing(std::string executable, std::filesystem::path files, std::string artefacts,
                         std::chrono::seconds step, std::chrono::seconds limit)
    : files(std::move(files)),
      step(step),
      watchdog(limit),
      executable_(std::move(executable)),
      artefacts_(std::move(artefacts)) {
  plainConnection = testConnection();
  auto grabber = XScreenGrabber::open(testConnection());
  if (!std::holds_alternative<std::unique_ptr<XScreenGrabber>>(grabber)) {
    throw std::runtime_error("no screen grabber on the plain server");
  }
  plainGrabber = std::move(std::get<std::unique_ptr<XScreenGrabber>>(grabber));
}

CodePairing::~CodePairing() {
  // Both programs by their PIDs, before the keyring and the proxy go.
  if (viewer) viewer->stop();
  if (host) host->stop();
}

void CodePairing::startHost() {
  // A new installation showing its window with the code, on the screen it captures. At 1000 wide
  // the window lays out two columns, with the pairing card in view at the top of the second.
  hostRig = std::make_unique<HostProcessRig>(HostProcessRig::Display::plainXvfb);
  hostRig->emptyStore();
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("QT_SCALE_FACTOR");
  unsetenv("TESSARANTH_VIEWER");
  setenv("TESSARANTH_VERBOSE", "1", 1);
  setenv("TESSARANTH_SHOW_WINDOW", "1000x760", 1);
  setenv("TESSARANTH_DOWNLOADS", (files / "host-downloads").c_str(), 1);
  // The proxy is built on the rig's port, so the rig has to exist first.
  proxy = std::make_unique<CutProxy>(hostRig->port);
  // These go in last, so that a test's own values win over the settings above.
  for (const auto& [name, value] : hostVariables) setenv(name.c_str(), value.c_str(), 1);
  if (auto started = hostRig->startHost(executable_.c_str(), files / "host.log")) {
    host.emplace(std::move(*started));
  }
  ASSERT_TRUE(host) << "the host did not start";
  watchdog.watch(host->pid());
  hostLog = std::make_unique<HostLog>(files / "host.log");
}

void CodePairing::startViewer() {
  // Only the first start makes the rig and the keyring. A viewer started again gets the same ones,
  // and so can find what the run before it stored.
  if (!viewerRig) {
    // A second instance with a home, port and keyring of its own, on the display with the
    // window manager.
    unsetenv("TESSARANTH_SHOW_WINDOW");
    viewerRig = std::make_unique<HostProcessRig>(HostProcessRig::Display::xvfbWm);
    setenv("TESSARANTH_NAME", "Test Viewer", 1);
    setenv("TESSARANTH_VIEWER", "1", 1);
    setenv("TESSARANTH_VIEWER_ACTIVATE", "1", 1);
    setenv("TESSARANTH_DOWNLOADS", (files / "viewer-downloads").c_str(), 1);
    keyring = std::make_unique<PrivateKeyring>();
    ASSERT_TRUE(keyring->running()) << "the viewer's keyring did not start";
  }
  ++viewerRuns;
  // The first run logs to viewer-1.log, the second to viewer-2.log, so a wait on viewerLog cannot
  // match a line from an earlier run.
  const auto log = files / ("viewer-" + std::to_string(viewerRuns) + ".log");
  // Ends the previous viewer before the new one starts; emplace() alone would stop it only after
  // both had been running.
  viewer.reset();
  for (const auto& [name, value] : viewerVariables) setenv(name.c_str(), value.c_str(), 1);
  if (auto started = viewerRig->startHost(executable_.c_str(), log)) {
    viewer.emplace(std::move(*started));
  }
  ASSERT_TRUE(viewer) << "the viewer did not start";
  watchdog.watch(viewer->pid());
  viewerLog = std::make_unique<HostLog>(log);
}

void CodePairing::findHostWindow() {
  const auto line = hostLog->waitForLine(
      [](const std::string& l) { return l.find("main window ") != std::string::npos; }, step);
  ASSERT_TRUE(line) << "no \"main window\" line from the host";
  // stoul stops at the first character that is not a digit, so "main window 4194311 shown" would
  // give 4194311.
  const auto id = static_cast<std::uint32_t>(
      std::stoul(line->substr(line->find("main window ") + std::string("main window ").size())));
  const auto area =
      viewableAt(plainConnection->raw(), plainConnection->root(), id, 1000, 760, step);
  ASSERT_TRUE(area && area->width == 1000 && area->height == 760)
      << "the host's window never showed at 1000 x 760";
  hostWindow = *area;
}

void CodePairing::readPairingLink() {
  ASSERT_NO_FATAL_FAILURE(findHostWindow());
  const auto png = files / "host-window.png";
  ASSERT_TRUE(waitUntil(
      [&] {
        // The window can be viewable before its code is painted, so each round grabs afresh, until
        // a picture yields a link. The last grab saved stays in files, where
        // keepArtefactsOnFailure() picks it up.
        const auto shot = ScreenShot::grab(*plainGrabber, hostWindow);
        if (!shot || !shot->save(png, 3)) return false;
        link = pairingLinkIn(png);
        return link.has_value();
      },
      step))
      << "no pairing link in a QR code on the host's window";
}

std::string CodePairing::linkThroughProxy() const {
  if (!link) return {};
  const auto query = link->find('?');
  std::string out = link->substr(0, query + 1);
  std::istringstream items(link->substr(query + 1));
  bool first = true;
  for (std::string item; std::getline(items, item, '&');) {
    if (item.starts_with("a=")) item = "a=127.0.0.1";
    if (item.starts_with("p=")) item = "p=" + std::to_string(proxy->port());
    out += (first ? "" : "&") + item;
    first = false;
  }
  return out;
}

std::string CodePairing::code() const { return link ? linkValue(*link, "c") : std::string(); }

std::string CodePairing::proxyAddress() const {
  return "127.0.0.1:" + std::to_string(proxy->port());
}

void CodePairing::endsCleanly(std::optional<ChildProcess>& program, const char* name) {
  ASSERT_TRUE(program);
  const auto status = program->terminateWith(SIGTERM, 20s);
  // On a time-out this returns with program still set, so its destructor can yet kill the child.
  ASSERT_TRUE(status) << name << " did not end within 20 s of SIGTERM";
  // The status is waitpid's, so a program that the signal itself killed fails here: it has to
  // handle SIGTERM and exit with 0.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << name << " ended with wait status " << *status;
  program.reset();
}

bool CodePairing::logged(HostLog& log, const std::string& text) const {
  return log
      .waitForLine([&](const std::string& line) { return line.find(text) != std::string::npos; },
                   step)
      .has_value();
}

void CodePairing::keepArtefactsOnFailure() {
  if (!::testing::Test::HasFailure()) return;
  const auto folder = testArtefacts() / artefacts_;
  std::filesystem::create_directories(folder);
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(files, ignored)) {
    if (entry.path().extension() == ".log" || entry.path().extension() == ".png") {
      // A file that cannot be copied is skipped so that the others are still kept, and one of the
      // same name from an earlier run is replaced.
      std::filesystem::copy_file(entry.path(), folder / entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing, ignored);
    }
  }
  ADD_FAILURE() << "logs and grabs kept in " << std::filesystem::absolute(folder)
                << (watchdog.fired() ? " (the watchdog killed the programs)" : "");
}

}  // namespace tessaranth::test
