// What a host sends a viewer: on a linked viewer link, or on a pairing's won route. The first
// byte chooses which (odd: the pairing); the rest is a list of records: a type byte, a time
// byte (high bit set: that many tenths of a second, low seven bits, pass afterwards), a 16-bit
// big-endian length and that many bytes (fewer at the end). Everything runs in virtual time on
// scripted routes.
//
// Nothing crashes or hangs; the link's round trip stays a finite, non-negative number and every
// state it shows is one it can reach; a pairing ends exactly once, and a success carries a
// 32-byte key and either no relay room address or a well-formed one.

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/manual_queue.h"
#include "support/scripted_host_link.h"
#include "support/scripted_routes.h"
#include "support/viewer_link_rig.h"
#include "viewer/viewer_msg.h"
#include "viewer/viewer_pairing.h"
#include "wire/pairing_code.h"
#include "wire/session_keys.h"

using namespace tessaranth;

namespace {

struct Record {
  std::uint8_t type;
  Duration after;
  ByteView payload;
};

std::optional<Record> next(fuzz::FuzzInput& in) {
  if (in.empty()) return std::nullopt;
  Record record;
  record.type = in.u8();
  const std::uint8_t time = in.u8();
  record.after = (time & 0x80) ? std::chrono::milliseconds(100) * (time & 0x7f) : Duration{};
  record.payload = in.bytes(in.u16());
  return record;
}

void link(fuzz::FuzzInput& in) {
  test::ViewerLinkRig rig("direct");
  rig.link->start();
  rig.settle();
  auto host = rig.winDirect();
  while (auto record = next(in)) {
    if (!host.transport()->closed) host.send(record->type, record->payload);
    rig.settle();
    if (record->after > Duration{}) rig.advance(record->after);
  }
  const auto liveness = rig.link->liveness();
  FUZZ_CHECK(std::isfinite(liveness.rttMs) && liveness.rttMs >= 0);
  FUZZ_CHECK(liveness.rxRate >= 0);
  for (const auto& state : rig.states) {
    using Kind = ViewerLinkState::Kind;
    FUZZ_CHECK(state.kind != Kind::failed);  // the host proved itself: nothing fails for good
    if (state.kind == Kind::online) FUZZ_CHECK(state.text == "192.168.1.20");
  }
}

void pairing(fuzz::FuzzInput& in) {
  auto queue = std::make_shared<test::ManualQueue>();
  auto main = std::make_shared<test::ManualQueue>(queue->sharedClock());
  auto routes = std::make_shared<test::ScriptedRoutes>(queue->clock());
  std::vector<ViewerPairing::Outcome> outcomes;
  ViewerPairing::Dependencies deps;
  deps.main = main;
  deps.makeContext = [&] { return ViewerPairing::Context{queue, routes}; };
  ViewerPairing::pair(
      {DirectEndpoint::from("192.168.1.20", 52701)}, std::nullopt, 52701, "7K3MQ9XZ",
      Bytes(16, 0x11), Bytes(), JsonValue{{"client", "linux"}},
      [&](ViewerPairing::Outcome outcome) { outcomes.push_back(outcome); }, deps);
  queue->runUntilIdle();
  test::ScriptedHostLink host(routes->dials.at(0)->connect(), SessionKeys::pairingPSK("7K3MQ9XZ"),
                              Bytes(16, 0xab));
  while (auto record = next(in)) {
    if (!host.transport()->closed) host.send(record->type, record->payload);
    queue->runUntilIdle();
    if (record->after > Duration{}) queue->advance(record->after);
  }
  queue->advance(ViewerPairing::kRecordWait + ViewerPairing::kRaceTimeout);
  main->runUntilIdle();
  FUZZ_CHECK(outcomes.size() == 1);
  if (const auto* result = std::get_if<ViewerPairing::Result>(&outcomes[0])) {
    FUZZ_CHECK(result->key.size() == 32);
    if (result->host.relayUrl) {
      FUZZ_CHECK(relayRoomUrl(*result->host.relayUrl) == result->host.relayUrl);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  if (in.u8() & 1) {
    pairing(in);
  } else {
    link(in);
  }
  return 0;
}
