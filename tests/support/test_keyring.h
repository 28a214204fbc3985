#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tessaranth::test {

// The private keyring that the ctest fixture "keyring" started (scripts/test-keyring.sh, in the
// folder named by TESSARANTH_TEST_KEYRING_DIR): points DBUS_SESSION_BUS_ADDRESS at its bus, so
// that every Secret Service client this process makes afterwards talks to it. Call it before the
// first libsecret call. Throws std::runtime_error when the fixture is missing: keyring tests
// never fall back to the user's keyring. Returns the bus address. Also names the plain X
// fixture's folder (beside the keyring's, where the same fixture starts it) in
// TESSARANTH_TEST_XVFB_DIR when that is not set, so a keyring test can run the host in process.
std::string useTestKeyring();

// What a command-line tool printed on its standard output, and its exit status (-1 when it could
// not be started or did not end within 20 s).
struct ToolRun {
  int status = -1;
  std::string output;
};
// Runs `argv` (argv[0] a path) with this process's environment, `input` on its standard input.
ToolRun runTool(const std::vector<std::string>& argv, const std::string& input = "");

// `secret-tool search --all` of one attribute pair on the bus this process points at: its
// output, one "label = ...", "secret = ..." and "attribute.<name> = ..." line per field.
std::string secretToolSearch(const std::string& attribute, const std::string& value);

// A keyring of one test's own, for a test that changes the keyring as a whole (locks its
// collection): scripts/test-keyring.sh in a fresh temporary folder, with DBUS_SESSION_BUS_ADDRESS
// pointing at it for the life of the object (the previous value is restored afterwards); both
// daemons are stopped by their recorded PIDs.
class PrivateKeyring {
 public:
  PrivateKeyring();
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // False when it did not start (the reason went to the test's failure output).
  bool running() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // Locks the default collection through the service's Lock call, as a screen lock would.
  bool lockDefaultCollection() const;
  // Stops the keyring and starts it again on the same bus without its password: its collection
  // is then locked from the start, as after an automatic login, and knows its items only by their
  // hashed attributes.
  bool relaunchLocked() const;
  // Stops the keyring and starts it again on the same bus, unlocked: the same collection and
  // items under a new daemon, which knows none of the sessions its clients opened before.
  bool relaunch() const;

 private:
  bool runScript(const std::string& action, const char* failure) const;

  std::filesystem::path folder_;
  std::string address_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// A Secret Service that never answers, on a bus a test made (fake_secret_service.py, run with
// /usr/bin/python3): it owns org.freedesktop.secrets and takes every call without a reply; with
// `opensSessions` it first lets a client open its session, so the client's start succeeds and its
// later calls hang.
class SilentSecretService {
 public:
  SilentSecretService(const std::string& busAddress, bool opensSessions);
  bool running() const { return process_.has_value(); }

 private:
  std::optional<ChildProcess> process_;
};

// A Secret Service that holds one unlocked item, `secret` under the attributes "service" and
// "account", and answers searches and reads of it, on a bus a test made (fake_secret_service.py
// in its mode "item"): a keyring that turns up after its client started. With `ghost`, its
// searches name the item while the item's object is missing until appear(), so a listing of the
// items fails as gnome-keyring's did for an item that was gone.
class OneItemSecretService {
 public:
  OneItemSecretService(const std::string& busAddress, const std::string& service,
                       const std::string& account, const std::string& secret, bool ghost = false);
  bool running() const { return process_.has_value(); }
  // Puts the ghost's object on the bus; true once the service says it is there.
  bool appear();

 private:
  std::optional<ChildProcess> process_;
};

}  // namespace tessaranth::test
