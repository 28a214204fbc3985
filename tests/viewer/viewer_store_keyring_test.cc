// The viewer store against a real Secret Service (the "keyring" fixture's gnome-keyring), a
// locked keyring, a session bus without the service and a service that never answers: keys go
// to the keyring first, and to viewer.json only when the keyring refuses them or is silent, while
// the main queue runs on.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "platform/secret_store.h"
#include "support/private_system_bus.h"
#include "support/temp_folder.h"
#include "support/test_keyring.h"
#include "viewer/viewer_keyring.h"
#include "viewer/viewer_store.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// The log's lines reach standard error only when TESSARANTH_VERBOSE is set before the process's
// first line, which any test of this program may write.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

// A host id of this test's own: the fixture's keyring is shared by tests running at once.
std::string idOfThisTest() {
  const std::string pid = std::to_string(::getpid());
  return std::string(32 - pid.size(), 'e') + pid;
}

Bytes keyOf(std::uint8_t fill) { return Bytes(32, fill); }

ViewerHost hostNamed(const std::string& id, const std::string& name) {
  ViewerHost host;
  host.id = id;
  host.name = name;
  host.port = 52701;
  host.addresses = {"192.168.1.20"};
  host.pairedAt = std::chrono::system_clock::now();
  return host;
}

void runUntil(MainQueue& main, const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i) main.runFor(10ms);
}

std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A viewer store over a secret store of its own, in a folder of the test's, whose keyring
// service carries that folder's path as a developer instance's does.
class Viewer {
 public:
  explicit Viewer(const TempFolder& folder, Duration bound = 5s)
      : folder_(folder),
        service_(ViewerKeyring::serviceFor(folder.path().c_str())),
        secrets_(SecretStore::start({bound, nullptr})) {
    reopen();
  }

  void reopen() {
    store_.reset();
    store_ = ViewerStore::create(folder_.path() / "support", main_,
                                 ViewerKeyring::secretService(secrets_, service_),
                                 {Clock::system(), PrivateFiles::posix(), writer_});
  }

  // Adds and runs the main queue until the store says it is done; counts the main queue's
  // ticks meanwhile.
  bool add(const ViewerHost& host, const Bytes& key, int* ticksWhileWaiting = nullptr) {
    std::atomic<int> ticks = 0;
    ScopedTimer ticking = main_.every(20ms, [&] { ++ticks; });
    std::optional<bool> stored;
    std::optional<int> ticksAtDone;
    store_->add(host, key, [&](bool added) {
      stored = added;
      ticksAtDone = ticks.load();
    });
    EXPECT_FALSE(stored) << "the keyring's answer came before add returned";
    runUntil(main_, [&] { return stored.has_value(); });
    EXPECT_TRUE(stored) << "add never finished";
    if (ticksWhileWaiting) *ticksWhileWaiting = ticksAtDone.value_or(0);
    return stored.value_or(false);
  }

  // Asked from a thread of its own, as a link's queue asks.
  std::optional<Bytes> key(const std::string& id) {
    std::optional<Bytes> key;
    std::thread link([&] { key = store_->key(id); });
    link.join();
    return key;
  }
  ViewerStore::KeyLookup lookupKey(const std::string& id) {
    ViewerStore::KeyLookup found;
    std::thread link([&] { found = store_->lookupKey(id); });
    link.join();
    return found;
  }

  ViewerStore& store() { return *store_; }
  SecretStore& secrets() { return *secrets_; }
  MainQueue& main() { return main_; }
  const std::string& service() const { return service_; }
  // The file once the saves made so far are written.
  JsonValue file() const {
    writer_->sync([] {});
    return parseJson(bytesOf(contentsOf(folder_.path() / "support" / "viewer.json")))
        .value_or(JsonValue());
  }

 private:
  const TempFolder& folder_;
  const std::string service_;
  MainQueue main_;
  std::shared_ptr<SerialQueue> writer_ = SerialQueue::make("tessaranth.viewer.store");
  std::shared_ptr<SecretStore> secrets_;
  std::shared_ptr<ViewerStore> store_;
};

ToolRun lookup(const std::string& service, const std::string& account) {
  return runTool({"/usr/bin/secret-tool", "lookup", "service", service, "account", account});
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ViewerStoreKeyringTest, AKeyGoesToTheKeyringUnderTheHostsNameAndLeavesWithTheHost) {
  useTestKeyring();
  TempFolder folder("vembarlow viewer");
  Viewer viewer(folder);
  const std::string id = idOfThisTest();
  EXPECT_EQ(viewer.service(), "Vembarlow viewer (" + folder.path().string() + ")");

  ASSERT_TRUE(viewer.add(hostNamed(id, "Studio"), keyOf(0xAB)));
  ASSERT_TRUE(viewer.add(hostNamed(id, "Studio 2"), keyOf(0xCD)));
  const ToolRun found = lookup(viewer.service(), id);
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.output, hex(keyOf(0xCD)));
  const std::string items = secretToolSearch("account", id);
  EXPECT_EQ(countOf(items, "label = "), 1u) << items;
  EXPECT_NE(items.find("label = Vembarlow: Studio 2\n"), std::string::npos) << items;
  EXPECT_FALSE(viewer.file().contains("fallbackKeys"));

  viewer.reopen();  // an empty cache: the key comes from the keyring
  EXPECT_EQ(viewer.key(id), keyOf(0xCD));

  viewer.store().remove(id);
  runUntil(viewer.main(), [&] { return lookup(viewer.service(), id).status != 0; });
  EXPECT_NE(lookup(viewer.service(), id).status, 0);
  EXPECT_EQ(viewer.key(id), std::nullopt);
  viewer.reopen();
  EXPECT_EQ(viewer.key(id), std::nullopt);
}

TEST(ViewerStoreKeyringTest, AnItemThatDoesNotHoldThirtyTwoBytesIsNoKey) {
  useTestKeyring();
  TempFolder folder;
  Viewer viewer(folder);
  const std::string id = idOfThisTest();
  std::optional<std::optional<SecretStore::Refusal>> written;
  viewer.secrets().store(viewer.service(), id, "Vembarlow: short", hex(Bytes(16, 1)), false,
                         viewer.main(), [&](auto refusal) { written = refusal; });
  runUntil(viewer.main(), [&] { return written.has_value(); });
  ASSERT_TRUE(written);
  ASSERT_FALSE(*written) << (*written)->reason;
  EXPECT_EQ(viewer.key(id), std::nullopt);
  viewer.store().remove(id);
  runUntil(viewer.main(), [&] { return lookup(viewer.service(), id).status != 0; });
}

TEST(ViewerStoreKeyringTest, ALockedKeyringLeavesTheKeyInTheFile) {
  PrivateKeyring own;  // the whole keyring gets locked
  ASSERT_TRUE(own.running());
  ASSERT_TRUE(own.lockDefaultCollection());
  TempFolder folder;
  const std::string id = idOfThisTest();
  Viewer viewer(folder);

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(viewer.add(hostNamed(id, "Studio"), keyOf(0xAB)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(countOf(log, "[host] viewer: keyring write failed ("), 1u) << log;
  EXPECT_NE(log.find("[host] viewer: the keyring refused the key for Studio; keeping it in "
                     "viewer.json\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(hex(keyOf(0xAB))), std::string::npos) << log;
  EXPECT_EQ(viewer.file()["fallbackKeys"], (JsonValue{{id, hex(keyOf(0xAB))}}));

  viewer.reopen();
  EXPECT_EQ(viewer.key(id), keyOf(0xAB));
}

TEST(ViewerStoreKeyringTest, AKeyInAKeyringThatIsLockedOrStoppedIsOutOfReachNotGone) {
  TempFolder folder;
  const std::string id = idOfThisTest();
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> previous =
      before ? std::optional<std::string>(before) : std::nullopt;
  std::string stoppedBus;
  {
    PrivateKeyring own;  // the whole keyring gets locked, then stopped
    ASSERT_TRUE(own.running());
    stoppedBus = own.address();
    Viewer viewer(folder);
    ASSERT_TRUE(viewer.add(hostNamed(id, "Studio"), keyOf(0xAB)));
    ASSERT_FALSE(viewer.file().contains("fallbackKeys"));
    viewer.reopen();  // an empty cache
    ASSERT_EQ(viewer.key(id), keyOf(0xAB));

    // Locked, as a keyring stays after an automatic login.
    ASSERT_TRUE(own.lockDefaultCollection());
    viewer.reopen();
    const auto locked = viewer.lookupKey(id);
    EXPECT_EQ(locked.key, std::nullopt);
    EXPECT_TRUE(locked.keyringUnreachable);
  }
  {
    // Locked since the keyring started, as after an automatic login: the keyring knows the item
    // only by its hashed attributes.
    PrivateKeyring own;
    ASSERT_TRUE(own.running());
    {
      Viewer viewer(folder);
      ASSERT_TRUE(viewer.add(hostNamed(id, "Studio"), keyOf(0xAB)));
      ASSERT_FALSE(viewer.file().contains("fallbackKeys"));
    }
    ASSERT_TRUE(own.relaunchLocked());
    Viewer viewer(folder);
    const auto locked = viewer.lookupKey(id);
    EXPECT_EQ(locked.key, std::nullopt);
    EXPECT_TRUE(locked.keyringUnreachable);
  }
  // The keyring stopped: its bus is gone, the key with it for now.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", stoppedBus.c_str(), 1);
  {
    Viewer viewer(folder, 400ms);
    const auto gone = viewer.lookupKey(id);
    EXPECT_EQ(gone.key, std::nullopt);
    EXPECT_TRUE(gone.keyringUnreachable);
  }
  if (previous) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

struct Silence {
  const char* name;
  bool serviceOnBus;
};

TEST(ViewerStoreKeyringTest, WithoutAnAnsweringKeyringTheKeyGoesToTheFileWhileTheMainQueueRuns) {
  for (const Silence& c :
       {Silence{"no Secret Service", false}, Silence{"a service that never answers", true}}) {
    SCOPED_TRACE(c.name);
    PrivateSystemBus bus(BusKind::session);
    ASSERT_TRUE(bus.running());
    std::optional<SilentSecretService> silent;
    if (c.serviceOnBus) {
      silent.emplace(bus.address(), true);
      ASSERT_TRUE(silent->running());
    }
    TempFolder folder;
    const std::string id = idOfThisTest();
    Viewer viewer(folder, 400ms);
    int ticks = 0;
    ASSERT_TRUE(viewer.add(hostNamed(id, "Studio"), keyOf(0x5A), &ticks));
    if (c.serviceOnBus) {
      EXPECT_GT(ticks, 0);  // the main queue ran while the keyring was silent
    }
    EXPECT_EQ(viewer.file()["fallbackKeys"], (JsonValue{{id, hex(keyOf(0x5A))}}));
    viewer.reopen();
    EXPECT_EQ(viewer.key(id), keyOf(0x5A));
  }
}

TEST(ViewerStoreKeyringTest, AKeyringThatStartsAfterTheViewerIsReadAtTheNextTry) {
  PrivateSystemBus bus(BusKind::session);  // nobody owns the service yet
  ASSERT_TRUE(bus.running());
  TempFolder folder;
  const std::string id = idOfThisTest();
  Viewer viewer(folder);
  const auto before = viewer.lookupKey(id);
  EXPECT_EQ(before.key, std::nullopt);
  EXPECT_TRUE(before.keyringUnreachable);

  // The keyring that holds the key starts; the viewer's "Try again" asks once more.
  OneItemSecretService keyring(bus.address(), viewer.service(), id, hex(keyOf(0x3C)));
  ASSERT_TRUE(keyring.running());
  const auto after = viewer.lookupKey(id);
  EXPECT_EQ(after.key, keyOf(0x3C));
  EXPECT_FALSE(after.keyringUnreachable);
}

}  // namespace
}  // namespace tessaranth::test
