// The self-test's host: what it tells a session, and the parts it makes only when asked.

#include "selftest/test_host.h"

#include <gtest/gtest.h>

#include "base/serial_queue.h"
#include "support/temp_folder.h"
#include "wire/pairing_store.h"

namespace tessaranth::test {
namespace {

// Builds a TestHost over a real pairing store in a temporary folder and checks its answers: fixed
// strings, null or nullopt for the optional parts, and file and update objects made lazily. The
// members are built in the order they are declared, and that order matters: the store needs the
// folder's path and the queue, and the host needs the store.
struct HostRig {
  TempFolder folder{"tessaranth-testhost"};
  std::shared_ptr<SerialQueue> observer = SerialQueue::make("test.pairing");
  std::shared_ptr<PairingStore> store = PairingStore::create(folder.path(), *observer);
  TestHost host{store, folder.path()};
};

TEST(TestHostTest, TellsItsFixedIdentityAndNoRelay) {
  HostRig rig;
  EXPECT_EQ(&rig.host.store(), rig.store.get());
  EXPECT_EQ(rig.host.hostName(), "Test Mac");
  EXPECT_EQ(rig.host.version(), "9.9.9");
  EXPECT_EQ(rig.host.relayInfo(), std::nullopt);
  EXPECT_EQ(rig.host.makePipeline({}), nullptr);
  EXPECT_EQ(rig.host.agentContext(), nullptr);
  EXPECT_EQ(rig.host.scrollDryRun(), nullptr);
  EXPECT_EQ(rig.host.appWindows(), nullptr);
}

TEST(TestHostTest, MakesFilesAndUpdatesOnFirstUseAndKeepsThem) {
  HostRig rig;
  // Read before the first files() call, because that call is what turns the flag.
  EXPECT_FALSE(rig.host.madeFiles());
  EXPECT_FALSE(rig.host.madeUpdates());
  FileReceiver* files = rig.host.files();
  ASSERT_NE(files, nullptr);
  EXPECT_TRUE(rig.host.madeFiles());
  EXPECT_FALSE(rig.host.madeUpdates()) << "the update store is made only when asked for";
  // A second call has to return the same pointer, not a new receiver.
  EXPECT_EQ(rig.host.files(), files);
  UpdateSource* updates = rig.host.updates();
  ASSERT_NE(updates, nullptr);
  EXPECT_EQ(rig.host.updates(), updates);
  EXPECT_EQ(updates->phone(), std::nullopt) << "an empty store";
}

}  // namespace
}  // namespace tessaranth::test
