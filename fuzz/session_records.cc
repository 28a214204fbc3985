// Every record a peer can send once it is linked, through a real session on a virtual clock: the
// test host's pairing store and input injector (recording sink), a stand-in stream pipeline when
// the first byte asks for one, and the apps, statistics and phone callbacks counted. The rest of
// the input is a run of records: a type picked from the peer's types (or any byte), a length and
// that many payload bytes, each followed by a little virtual time.
//
// Invariants: nothing crashes or hangs; the peer can open every record the host sends; records
// after the handshake never change the paired devices; the host answers only the types a peer
// may send (nothing reaches the apps or statistics callbacks outside their ranges); and once
// the link ends, nothing the peer pressed is still held down.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "session/session.h"
#include "support/fake_host.h"
#include "support/fake_stream_pipeline.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/manual_queue.h"
#include "support/test_peer.h"
#include "wire/msg_type.h"

using namespace tessaranth;

namespace {

// The types a peer sends after the handshake: control, input, phone and the apps requests, and
// the file operations towards the host.
std::vector<std::uint8_t> peerTypes() {
  std::vector<std::uint8_t> types;
  for (int t = 0x40; t <= 0x4C; ++t) types.push_back(static_cast<std::uint8_t>(t));
  for (int t = 0x50; t <= 0x5C; ++t) types.push_back(static_cast<std::uint8_t>(t));
  for (int t = 0x60; t <= 0x63; ++t) types.push_back(static_cast<std::uint8_t>(t));
  for (int t = 0x70; t <= 0x7B; ++t) types.push_back(static_cast<std::uint8_t>(t));
  for (int t = 0x80; t <= 0x8E; ++t) types.push_back(static_cast<std::uint8_t>(t));
  return types;
}

struct Seen {
  int apps = 0;
  int stats = 0;
  int phone = 0;
  int closed = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> kTypes = peerTypes();
  fuzz::FuzzInput input(data, size);
  auto queue = std::make_shared<test::ManualQueue>();
  auto pipelines = std::make_shared<test::FakeStreamPipeline::Log>();
  auto seen = std::make_shared<Seen>();
  {
    test::FakeHost host(queue);
    if (input.u8() & 1) host.pipelineFactory = test::FakeStreamPipeline::factory(pipelines);
    test::LinkEnds ends = test::memoryLink(queue, queue);
    auto session = Session::make(ends.host, queue, host, host.dependencies());
    auto peer = test::TestPeer::make(ends.peer, queue);
    session->onEstablished = [](const std::shared_ptr<Session>& s) { s->claimInput(); };
    session->onClosed = [seen](const std::shared_ptr<Session>&) { ++seen->closed; };
    session->onApps = [seen](const std::shared_ptr<Session>&, MsgType type, ByteView,
                             std::shared_ptr<void>) {
      const auto byte = byteOf(type);
      FUZZ_CHECK(byte >= byteOf(MsgType::appsSubscribe) && byte <= byteOf(MsgType::windowPeek));
      ++seen->apps;
    };
    session->onStatsRequest = [seen](const std::shared_ptr<Session>&, const Bytes&) {
      ++seen->stats;
    };
    session->onPhone = [seen](const std::shared_ptr<Session>&, MsgType type, const Bytes&) {
      const auto byte = byteOf(type);
      FUZZ_CHECK(byte >= byteOf(MsgType::phoneState) && byte <= byteOf(MsgType::phoneUnlockResult));
      ++seen->phone;
    };
    session->start();
    peer->pair(host.store().currentCode().code);
    queue->runUntilIdle();
    FUZZ_CHECK(peer->state().established);
    const auto devices = host.store().devices();
    FUZZ_CHECK(devices.size() == 1);

    while (!input.empty() && seen->closed == 0) {
      const std::uint8_t pick = input.u8();
      const std::uint8_t type = pick < 0xF0 ? kTypes[pick % kTypes.size()] : input.u8();
      const std::size_t length = input.u16();
      const ByteView payload = input.bytes(length);
      peer->sendRecord(type, Bytes(payload.begin(), payload.end()));
      queue->runUntilIdle();
      queue->advance(std::chrono::milliseconds(input.u8() * 8));
    }

    const auto state = peer->state();
    FUZZ_CHECK(!state.error.has_value());
    const auto after = host.store().devices();
    FUZZ_CHECK(after.size() == devices.size());
    FUZZ_CHECK(after.front().id == devices.front().id);
    FUZZ_CHECK(after.front().key == devices.front().key);

    peer->close();
    queue->runUntilIdle();
    queue->advance(std::chrono::seconds(10));
    FUZZ_CHECK(seen->closed == 1);
    FUZZ_CHECK(session->phase() == Session::Phase::closed);
    queue->sync([&] {
      FUZZ_CHECK(host.sink().keysDown().empty());
      FUZZ_CHECK(host.sink().buttonsDown().empty());
    });
  }
  queue->advance(std::chrono::seconds(10));
  return 0;
}
