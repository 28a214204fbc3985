// The host's side of the link handshake: how long a new link takes from the accepted TCP
// connection to an established session, pairing by code and resuming with a paired device's key,
// each against a client on its own thread over loopback; and how long the host takes to answer
// one client hello (the client's key read, the agreement, key schedule and proof, with the key
// pair taken as the session starts: the key schedule as the handshake runs it, beside the bare
// one that bench/crypto.cc measures).
//
// Prints `latency handshake-pair <median ms> <p95 ms>`, `latency handshake-resume ...` and
// `latency key-schedule-handshake ...`, and beside them the machine's own floor for a handshake's
// three thread wakes, `latency handshake-thread-wakes ...`, which moves with the machine (its tail
// most of all) while the handshake's own work does not.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "report.h"
#include "session/session.h"
#include "session_link.h"
#include "support/fake_host.h"
#include "support/loopback_tcp.h"
#include "support/manual_queue.h"
#include "support/temp_folder.h"
#include "support/test_peer.h"
#include "viewer/client_handshake.h"
#include "wire/crypto.h"
#include "wire/framed_connection.h"
#include "wire/memory_transport.h"
#include "wire/pairing_store.h"
#include "wire/session_keys.h"

namespace tessaranth {
namespace {

using SteadyClock = std::chrono::steady_clock;

void printLinkLatencies() {
  test::FakeHost host;
  test::LoopbackListener listener;
  constexpr int kLinks = 200;

  // A host pairs a handful of devices over its life, not hundreds: a few phones pair in turn (a
  // device that pairs again replaces its entry), so the store stays the size of a real one. With
  // a new device for every link the store grew to 200, and the save each pairing starts (JSON for
  // every device, about 4 us each) ran beside the link it was timing.
  std::vector<Bytes> phones;
  for (int i = 0; i < 4; ++i) phones.push_back(randomBytes(16));
  std::vector<double> pairing;
  for (int i = 0; i < kLinks; ++i) {
    pairing.push_back(bench::linkOnce(host, listener, true, {}, phones[i % phones.size()]));
  }
  bench::printLatency("handshake-pair", pairing);

  const Bytes deviceId = randomBytes(16);
  const PairedDevice device = host.store().addDevice(deviceId, "Bench Phone");
  std::vector<double> resuming;
  for (int i = 0; i < kLinks; ++i) {
    resuming.push_back(bench::linkOnce(host, listener, false, device, deviceId));
  }
  bench::printLatency("handshake-resume", resuming);
}

// The host answering one client hello in memory: from the hello's arrival to its own hello and
// proof handed to the transport.
struct HelloBench {
  std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>();
  test::FakeHost host{queue};
  const Bytes deviceId = randomBytes(16);
  const PairedDevice device = host.store().addDevice(deviceId, "Bench Phone");

  double answerOnce() {
    auto [hostEnd, peerEnd] = MemoryTransport::makePair(queue, queue);
    auto session = Session::make(hostEnd, queue, host, host.dependencies());
    session->start();
    peerEnd->start();
    const ClientHandshake client =
        ClientHandshake::resume(deviceId, device.key, host.store().hostId(), std::nullopt);
    peerEnd->send(client.hello());
    const auto start = SteadyClock::now();
    queue->runUntilIdle();
    const double millis =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    if (session->phase() != Session::Phase::finished) throw std::runtime_error("hello refused");
    peerEnd->close();
    queue->runUntilIdle();
    return millis;
  }
};

void BM_HostAnswersHello(benchmark::State& state) {
  HelloBench bench;
  for (auto _ : state) state.SetIterationTime(bench.answerOnce() / 1000.0);
}
BENCHMARK(BM_HostAnswersHello)->UseManualTime();

void printHelloLatency() {
  HelloBench bench;
  std::vector<double> millis;
  for (int i = 0; i < 300; ++i) millis.push_back(bench.answerOnce());
  bench::printLatency("key-schedule-handshake", millis);
}

// Three one-way trips over loopback TCP between two threads that sleep in a blocking read, as a
// handshake's three writes each wake the other end's link thread: from the first write to the
// third read's return on the far side. Each round starts after a pause, so both threads sleep.
void printThreadWakes() {
  test::LoopbackPair pair = test::makeLoopbackPair();
  bench::applyLinkOptions(pair.accepted.get());
  bench::applyLinkOptions(pair.connected.get());
  constexpr int kRounds = 400;
  std::vector<SteadyClock::time_point> woken(kRounds);
  std::thread far([&] {
    for (int i = 0; i < kRounds; ++i) {
      test::readExactly(pair.accepted.get(), 1);
      test::writeAll(pair.accepted.get(), Bytes{2});
      test::readExactly(pair.accepted.get(), 1);
      woken[static_cast<std::size_t>(i)] = SteadyClock::now();
      test::writeAll(pair.accepted.get(), Bytes{4});
    }
  });
  std::vector<double> millis;
  for (int i = 0; i < kRounds; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    const auto start = SteadyClock::now();
    test::writeAll(pair.connected.get(), Bytes{1});
    test::readExactly(pair.connected.get(), 1);
    test::writeAll(pair.connected.get(), Bytes{3});
    test::readExactly(pair.connected.get(), 1);
    millis.push_back(
        std::chrono::duration<double, std::milli>(woken[static_cast<std::size_t>(i)] - start)
            .count());
  }
  far.join();
  bench::printLatency("handshake-thread-wakes", millis);
}

template <typename Work>
double timeOnce(Work&& work) {
  const auto start = SteadyClock::now();
  work();
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// What a link's handshake is made of, each part alone: the key agreement one side does on the
// link (the other's key read, the shared secret, the key schedule and proofs; both sides do one,
// in turn), the key pair the host makes ahead of each link, off it, the host's store read for a
// resuming device, and its store write for a paired one: on the link, the device recorded; after
// the paired record has left, the snapshot handed over; off it, on the store's writer, the file
// written and synchronised.
void printHandshakeParts() {
  constexpr int kRounds = 300;
  const crypto::P256PrivateKey peer = crypto::P256PrivateKey::generate();
  const Bytes peerKey = peer.publicKey();
  const Bytes psk = randomBytes(SessionKeys::kPreSharedKeyLength);
  const Bytes clientHello = randomBytes(100);
  std::vector<double> agreement, keyPairs;
  for (int i = 0; i < kRounds; ++i) {
    std::optional<crypto::P256PrivateKey> own;
    keyPairs.push_back(timeOnce([&] { own.emplace(crypto::P256PrivateKey::generate()); }));
    agreement.push_back(timeOnce([&] {
      const Bytes& serverHello = own->publicKey();
      const SessionKeys keys(own->sharedSecret(peerKey), psk, clientHello, serverHello);
      benchmark::DoNotOptimize(keys.serverFinished.data());
    }));
  }
  bench::printLatency("handshake-key-agreement", agreement);
  bench::printLatency("handshake-key-pair", keyPairs);

  auto writer = std::make_shared<test::ManualQueue>();
  auto observer = std::make_shared<test::ManualQueue>();
  const test::TempFolder folder("tessaranth-bench-store");
  std::vector<double> reads, writes, saves;
  {
    PairingStore::Dependencies dependencies;
    dependencies.writer = writer;
    auto store = PairingStore::create(folder.path(), *observer, dependencies);
    writer->runUntilIdle();
    std::vector<Bytes> phones;
    for (int i = 0; i < 4; ++i) phones.push_back(randomBytes(16));
    for (const auto& phone : phones) store->addDevice(phone, "Bench Phone");
    writer->runUntilIdle();
    // Each part on its own: on a host the saves run on the writer's thread, not the link's.
    for (int i = 0; i < kRounds; ++i) {
      const Bytes& phone = phones[static_cast<std::size_t>(i) % phones.size()];
      reads.push_back(timeOnce([&] {
        benchmark::DoNotOptimize(store->device(phone));
        benchmark::DoNotOptimize(store->hostId());
      }));
    }
    for (int i = 0; i < kRounds; ++i) {
      const Bytes& phone = phones[static_cast<std::size_t>(i) % phones.size()];
      writes.push_back(timeOnce([&] { benchmark::DoNotOptimize(store->addDevice(phone, "")); }));
    }
    writer->runUntilIdle();
    observer->runUntilIdle();
    for (int i = 0; i < kRounds / 10; ++i) {
      store->addDevice(phones[static_cast<std::size_t>(i) % phones.size()], "");
      saves.push_back(timeOnce([&] { writer->runUntilIdle(); }));
      observer->runUntilIdle();
    }
  }
  bench::printLatency("handshake-store-read", reads);
  bench::printLatency("handshake-store-write", writes);
  bench::printLatency("handshake-store-save", saves);
  std::printf(
      "note: a link's handshake is each side's key agreement in turn (the host's hello and proof "
      "leave in one write after its own), the store read to resume or the store write to pair, "
      "and three thread wakes, one per write: the host's link thread for the hello, the "
      "client's for the host's answer, the host's for the client's proof (its first records "
      "leave in one write too); each end on a link thread; the host's key pair is made ahead, "
      "on the shared pool, and the next one there after each link takes one; the paired record "
      "leaves before the store hands its save to the store's writer and its notice to the main "
      "queue, off the link\n");
  std::fflush(stdout);
}

}  // namespace
}  // namespace tessaranth

int main(int argc, char** argv) {
  try {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    tessaranth::printLinkLatencies();
    tessaranth::printHelloLatency();
    tessaranth::printHandshakeParts();
    tessaranth::printThreadWakes();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_handshake: %s\n", e.what());
    return 1;
  }
  return 0;
}
