#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/x_connection.h"
#include "platform/x_screen_grabber.h"
#include "support/child_process.h"
#include "support/cut_proxy.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/process_watchdog.h"
#include "support/temp_folder.h"
#include "support/test_keyring.h"
#include "support/wait_until.h"

namespace tessaranth::test {

// Two real programs ready for a first pairing by the code on the host's screen, as the process
// tests of the viewer set them up: a host on the plain server (a new installation showing its
// main window, with the QR code, at 1000 × 760 on the screen it captures), reached through a
// proxy the test can cut, and a viewer on the window-manager server with a home, port and
// keyring of its own. The programs' logs go to numbered files in `files`; on failure they are
// kept as artefacts, and both programs are stopped by their PIDs when the object goes. Every step
// waits at most `step`; the watchdog kills whatever still runs after `limit`. Test thread only;
// the steps report with gtest assertions (call them under ASSERT_NO_FATAL_FAILURE).
class CodePairing {
 public:
  // `executable` is the program's path; `artefacts` names the folder a failing run keeps.
  CodePairing(std::string executable, std::filesystem::path files, std::string artefacts,
              std::chrono::seconds step, std::chrono::seconds limit);
  ~CodePairing();
  CodePairing(const CodePairing&) = delete;
  CodePairing& operator=(const CodePairing&) = delete;

  // Starts the host, with "Test Host" as its name and its downloads in `files`/host-downloads.
  void startHost();
  // Starts (or starts again) the viewer, named "Test Viewer", with its downloads in
  // `files`/viewer-downloads and its log in the next numbered file; the keyring is made on the
  // first start. Set the viewer's own variables (a debug pipe) before.
  void startViewer();

  // The host's main window on the plain server, from its "main window ID" line.
  void findHostWindow();
  // The pairing link in the QR code of the host's window (finds the window first).
  void readPairingLink();
  // The link read, with its addresses replaced by the loopback address and its port by the
  // proxy's, so that the viewer reaches the host through the proxy.
  std::string linkThroughProxy() const;
  // The code the link carries (its "c" value); empty before readPairingLink().
  std::string code() const;
  // "127.0.0.1:<proxy port>", as a user types an address.
  std::string proxyAddress() const;

  // SIGTERM to a program by its PID; its exit status is 0 within 20 s.
  static void endsCleanly(std::optional<ChildProcess>& program, const char* name);
  // Whether a line holding `text` appears in `log` within a step.
  bool logged(HostLog& log, const std::string& text) const;
  // Copies the logs and grabs in `files` to the artefacts when the test failed; the test's
  // TearDown calls it before the object goes.
  void keepArtefactsOnFailure();

  std::filesystem::path files;
  std::chrono::seconds step;
  std::unique_ptr<HostProcessRig> hostRig;
  std::unique_ptr<HostProcessRig> viewerRig;
  std::unique_ptr<CutProxy> proxy;
  std::unique_ptr<PrivateKeyring> keyring;
  std::optional<ChildProcess> host;
  std::optional<ChildProcess> viewer;
  std::unique_ptr<HostLog> hostLog;
  std::unique_ptr<HostLog> viewerLog;
  int viewerRuns = 0;
  ProcessWatchdog watchdog;
  std::unique_ptr<XConnection> plainConnection;
  std::unique_ptr<XScreenGrabber> plainGrabber;
  XRect hostWindow;
  std::optional<std::string> link;
  // Variables set for each program just before it starts, after its rig has set its own (a
  // relay, a forced path); like the rig's, they stay in this process's environment.
  std::vector<std::pair<std::string, std::string>> hostVariables;
  std::vector<std::pair<std::string, std::string>> viewerVariables;

 private:
  std::string executable_;
  std::string artefacts_;
};

}  // namespace tessaranth::test
