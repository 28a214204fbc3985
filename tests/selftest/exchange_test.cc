// One in-memory exchange between the real host session and the client side: where each kind of
// run ends and what it saw.

#include "selftest/exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "base/serial_queue.h"
#include "selftest/test_host.h"
#include "session/session.h"
#include "support/forwarding_transport.h"
#include "support/temp_folder.h"
#include "wire/hello.h"
#include "wire/pairing_store.h"
#include "wire/session_keys.h"

namespace tessaranth::test {
namespace {

using ViewerSelfTest::Exchange;

// The host's end, wrapped: `drop` swallows every frame the host sends (a host that never
// answers); `repeatRecords` sends every frame from the fourth on twice: in a pairing run the
// hello, the proof and the paired record go once, the host information and what follows twice.
class HostEnd final : public ForwardingTransport {
 public:
  HostEnd(std::shared_ptr<FrameTransport> inner, bool drop, bool repeatRecords)
      : ForwardingTransport(std::move(inner)), drop_(drop), repeat_(repeatRecords) {}
  void send(Bytes frame) override {
    // The frame is dropped without a word to the session, which carries on as if it had been sent.
    if (drop_) return;
    // Counting happens only when repeating is on. Frames one to three go once; the fourth makes
    // sent_ 4 and is the first to go twice. The copy has to be sent before the move below, which
    // gives the frame away.
    if (repeat_ && ++sent_ >= 4) inner_->send(frame);
    inner_->send(std::move(frame));
  }

 private:
  bool drop_;
  bool repeat_;
  int sent_ = 0;
};

// Builds a session factory that puts a HostEnd between the real session and its transport, so only
// the host's outgoing frames are affected. The flags are copied into the lambda, which outlives
// this call.
Exchange::SessionFactory wrapped(bool drop, bool repeatRecords) {
  return [=](std::shared_ptr<FrameTransport> transport, std::shared_ptr<Executor> queue,
             HostServices& host) {
    auto end = std::make_shared<HostEnd>(std::move(transport), drop, repeatRecords);
    return Session::make(end, std::move(queue), host, Session::Dependencies::system());
  };
}

// A fresh host with its own pairing store for one test. Members are built in the order declared
// and destroyed in reverse: the store needs the folder and the queue, and the host needs the
// store, so the order must stay.
struct ExchangeRig {
  TempFolder folder{"tessaranth-exchange"};
  std::shared_ptr<SerialQueue> observer = SerialQueue::make("test.pairing");
  std::shared_ptr<PairingStore> store = PairingStore::create(folder.path(), *observer);
  TestHost host{store, folder.path()};
  // Both handshakes use this one device id, which is how a later resume finds the key stored by
  // the pairing.
  Bytes device = randomBytes(16);

  // The key comes from the code the store shows at the time of the call. The parentheses in
  // Bytes(16, 9) matter: they give sixteen bytes of value 9, where braces would give two bytes.
  ClientHandshake pairing() {
    return ClientHandshake(Hello::kModePair, SessionKeys::pairingPSK(store->currentCode().code),
                           device, std::nullopt, Bytes(16, 9));
  }
  // Unlike pairing, this names the host it expects and brings its own key, so a test can pass the
  // paired key or a wrong one.
  ClientHandshake resume(Bytes key) {
    return ClientHandshake(Hello::kModeResume, std::move(key), device, store->hostId(),
                           std::nullopt);
  }
};

TEST(ExchangeTest, APairingRunEndsAtTheHostInformation) {
  for (const bool repeatRecords : {false, true}) {
    SCOPED_TRACE(repeatRecords ? "records sent twice: those after the finish change nothing"
                               : "plain");
    // A new rig for each round, so the second pairing doesn't find the device stored by the first.
    ExchangeRig rig;
    const Exchange exchange(rig.host, wrapped(false, repeatRecords));
    const Exchange::Result result = exchange.run(rig.pairing());
    EXPECT_FALSE(result.error) << result.outcome();
    EXPECT_EQ(result.outcome(), "ok");
    EXPECT_EQ(result.hostId, rig.store->hostId());
    ASSERT_TRUE(result.paired);
    EXPECT_EQ(result.paired->size(), 32u);
    const auto device = rig.store->device(rig.device);
    ASSERT_TRUE(device);
    // Both ends must hold the same key: the one the client received and the one the host saved for
    // this device.
    EXPECT_EQ(device->key, *result.paired);
    ASSERT_TRUE(result.hostInfo);
    EXPECT_EQ((*result.hostInfo)["name"], "Test Mac");
    // No ping was asked for in this run, so there must be no pong.
    EXPECT_EQ(result.pong, std::nullopt);
  }
}

TEST(ExchangeTest, APairedLinkWithClientInformationAndAPing) {
  ExchangeRig rig;
  const Exchange exchange(rig.host);
  const Exchange::Result paired = exchange.run(rig.pairing());
  ASSERT_TRUE(paired.paired);

  JsonValue info = {{"client", "linux"}, {"name", "Bench"}, {"pairOnly", true}};
  // The second run resumes with the key from the first, on the same rig, because that is where the
  // pairing is stored. The ping's number must come back unchanged in the pong.
  const Exchange::Result result = exchange.run(rig.resume(*paired.paired), 0xABCDEF, info);
  EXPECT_FALSE(result.error) << result.outcome();
  EXPECT_EQ(result.pong, 0xABCDEFu);
  EXPECT_EQ(result.paired, std::nullopt) << "no paired record on a paired link";
  ASSERT_TRUE(result.hostInfo);
  // The pong came after the host had handled the client information.
  const auto device = rig.store->device(rig.device);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "Bench");
  EXPECT_EQ(device->kind, "linux");
}

TEST(ExchangeTest, ARefusedHelloEndsTheRunWithItsStatus) {
  ExchangeRig rig;
  const Exchange exchange(rig.host);
  // This device never paired. The random key is 32 bytes, as long as a real paired key, so its
  // length isn't what gets it refused.
  const Exchange::Result result = exchange.run(rig.resume(randomBytes(32)));
  ASSERT_TRUE(result.handshakeError());
  EXPECT_EQ(*result.handshakeError(), HandshakeError::rejected(1));
  EXPECT_EQ(result.outcome(), HandshakeError::rejected(1).description());
  EXPECT_EQ(result.hostId, std::nullopt);
  EXPECT_EQ(result.paired, std::nullopt);
  EXPECT_EQ(result.hostInfo, std::nullopt);
  EXPECT_EQ(result.pong, std::nullopt);
}

TEST(ExchangeTest, ASilentHostEndsAtTheDeadlineWithNothingSeen) {
  ExchangeRig rig;
  const Exchange exchange(rig.host, wrapped(true, false));
  const auto start = std::chrono::steady_clock::now();
  // With no frame from the host, the run can end only at its deadline.
  const Exchange::Result result = exchange.run(rig.pairing());
  // Only a lower bound, so a slow machine can't fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, Exchange::kDeadline);
  EXPECT_FALSE(result.error);
  // Reaching the deadline is not an error, and the outcome still reads "ok". A caller that wants
  // to know whether the host answered must look at the fields below.
  EXPECT_EQ(result.outcome(), "ok");
  EXPECT_EQ(result.hostId, std::nullopt);
  EXPECT_EQ(result.paired, std::nullopt);
  EXPECT_EQ(result.hostInfo, std::nullopt);
  EXPECT_EQ(result.pong, std::nullopt);
}

}  // namespace
}  // namespace tessaranth::test
