// The route race over real routes to this program's host, in process: TCP over loopback and the
// relay double. The winner's keys open the records the host sends once the link is confirmed.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "support/in_process_host.h"
#include "support/loopback_tcp.h"
#include "viewer/viewer_connector.h"
#include "wire/json.h"
#include "wire/msg_type.h"
#include "wire/record_cipher.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// A port where nothing listens.
std::uint16_t closedPort() {
  // The listener takes a port and gives it up when the function returns, so the number was in use
  // a moment ago and is now free.
  LoopbackListener released;
  return released.port();
}

// One race on a link queue of its own; a committed winner's host records are opened as they
// arrive.
class Race {
 public:
  // The race starts within the constructor. The host is held by reference and has to outlive the
  // race, because both waits pump it.
  Race(InProcessHost& host, ViewerConnector::Options options,
       std::optional<std::string> accessKey = std::nullopt)
      : host_(host) {
    // The completion and the test's thread share the result, the transport and the records, so
    // each access to them here and in the waits takes the mutex.
    options.completion = [this](ViewerConnector::Result result) {
      std::lock_guard lock(mutex_);
      if (auto* won = std::get_if<ViewerWon>(&result)) {
        // The handler owns the cipher through a shared pointer, so one cipher opens the winner's
        // records in turn for as long as the handler exists. The handler is set within the
        // completion, not after the test has seen the result, so that records which arrive early
        // are collected too.
        auto opener = std::make_shared<RecordCipher>(won->keys.s2c);
        won->transport->onFrame = [this, opener](Bytes record) {
          std::lock_guard lock(mutex_);
          records_.push_back(opener->open(record));
        };
        // Kept so that the winning transport stays alive for the records and can be closed by the
        // destructor.
        transport_ = won->transport;
      }
      // This comes last because won points into result: moving it any earlier would leave the
      // lines above reading a moved-from value.
      result_ = std::move(result);
    };
    connector_ = ViewerConnector::make(queue_, ViewerRoutes::network(queue_, std::move(accessKey)),
                                       std::move(options));
    // Started on the link queue, and only once connector_ has been assigned.
    queue_->sync([&] { connector_->start(); });
  }
  ~Race() {
    // The handlers capture this, so the transport is closed and the connector released on their
    // queue, and sync waits for that before the members are destroyed.
    queue_->sync([&] {
      if (transport_) transport_->close();
      connector_.reset();
    });
  }

  // Waits for the completion, pumping the host.
  std::optional<ViewerConnector::Result> result() {
    // The outcome of the wait is ignored: if it runs out, result_ is still empty and the caller's
    // assertion reports it. The 15 s are shorter than the 20 s that resumeOptions gives the race.
    host_.eventually(
        [&] {
          // Locked for one look at a time, so the completion can take the mutex between two tries.
          std::lock_guard lock(mutex_);
          return result_.has_value();
        },
        15s);
    std::lock_guard lock(mutex_);
    return result_;
  }
  // Waits for the first host record, pumping the host.
  std::optional<Bytes> firstRecord() {
    host_.eventually([&] {
      std::lock_guard lock(mutex_);
      return !records_.empty();
    });
    std::lock_guard lock(mutex_);
    // Empty when the wait ended without a record, so the caller can tell silence from a record of
    // no bytes.
    if (records_.empty()) return std::nullopt;
    return records_.front();
  }

 private:
  InProcessHost& host_;
  std::shared_ptr<SerialQueue> queue_ = SerialQueue::make("tessaranth.viewer.link");
  std::shared_ptr<ViewerConnector> connector_;
  std::mutex mutex_;
  std::optional<ViewerConnector::Result> result_;
  std::shared_ptr<FrameTransport> transport_;
  std::vector<Bytes> records_;
};

class ViewerRoutesTest : public ::testing::Test {
 protected:
  // Adds the viewer to the host's store and resumes with the key made there, which lets a race
  // begin without pairing first.
  ViewerConnector::Options resumeOptions(InProcessHost& host) {
    const PairedDevice device = host.store().addDevice(deviceId, "Test Viewer");
    ViewerConnector::Options options;
    // The key and the host id are copied into the closure, but deviceId is read through this, so
    // the fixture has to outlive the race. A call builds a new handshake instead of sharing one.
    options.makeHandshake = [this, key = device.key, hostId = host.store().hostId()] {
      return ClientHandshake::resume(deviceId, key, hostId, std::nullopt);
    };
    options.timeout = 20s;
    return options;
  }

  // The record is the host's information, naming it.
  static void expectHostInfo(const std::optional<Bytes>& record, const std::string& name) {
    // A fatal assertion in a helper leaves only the helper. It still guards the reads below from a
    // missing or empty record.
    ASSERT_TRUE(record);
    ASSERT_FALSE(record->empty());
    EXPECT_EQ((*record)[0], static_cast<std::uint8_t>(MsgType::hostInfo));
    // The first byte is the message type and the JSON text starts right after it.
    const auto info = parseJson(ByteView(*record).subspan(1));
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["name"], name);
  }

  const Bytes deviceId = randomBytes(16);
};

TEST_F(ViewerRoutesTest, AResumeRaceWinsOverLoopbackWithKeysThatOpenTheHostsRecords) {
  InProcessHost host;
  ASSERT_TRUE(host.start());
  auto options = resumeOptions(host);
  // A dead address first: the live one, 0.2 s later, still wins.
  options.direct = {DirectEndpoint::from("127.0.0.1", closedPort()),
                    DirectEndpoint::from("127.0.0.1", host.port())};
  Race race(host, std::move(options));
  const auto result = race.result();
  ASSERT_TRUE(result);
  // The streamed text is evaluated only when the assertion fails, which is when the variant holds
  // the error that std::get asks for.
  ASSERT_TRUE(std::holds_alternative<ViewerWon>(*result))
      << ViewerLinkError::describe(std::get<ViewerError>(*result), std::nullopt);
  const auto& won = std::get<ViewerWon>(*result);
  EXPECT_EQ(won.address, "127.0.0.1");
  EXPECT_EQ(won.port, host.port());
  EXPECT_EQ(won.hostId, host.store().hostId());
  EXPECT_FALSE(won.transport->isRelayed());
  expectHostInfo(race.firstRecord(), "Test Host");
}

TEST_F(ViewerRoutesTest, FailedRoutesAreWordedForALinuxHost) {
  InProcessHost host;
  ASSERT_TRUE(host.start());
  struct Case {
    const char* name;
    DirectEndpoint endpoint;
    const char* sentence;
  };
  const Case cases[] = {
      {"nothing listens", DirectEndpoint::from("127.0.0.1", closedPort()),
       "Vembarlow isn't running on that computer"},
      {"no such name", DirectEndpoint::from("nowhere.invalid", 52701),
       "Can't find that computer's address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = resumeOptions(host);
    options.direct = {c.endpoint};
    // Each case has a race of its own, torn down at the end of the pass, while both use the same
    // host. With a single endpoint and no relay, that endpoint's failure decides the result.
    Race race(host, std::move(options));
    const auto result = race.result();
    ASSERT_TRUE(result);
    ASSERT_TRUE(std::holds_alternative<ViewerError>(*result));
    EXPECT_EQ(ViewerLinkError::describe(std::get<ViewerError>(*result), HostSystem::gnome()),
              c.sentence);
  }
}

TEST_F(ViewerRoutesTest, TheRelayRouteWinsWhenTheDirectAddressIsUnreachable) {
  InProcessHost::Options hostOptions;
  hostOptions.hostName = "Relayed Host";
  hostOptions.relay = true;
  InProcessHost host(hostOptions);
  ASSERT_TRUE(host.start());
  auto options = resumeOptions(host);
  options.direct = {DirectEndpoint::from("127.0.0.1", closedPort())};
  options.relay = host.roomUrl();
  // The access key goes to the network routes, not into the options. The check on the request
  // header below shows that it reaches the relay.
  Race race(host, std::move(options), std::string(RelayServerDouble::kAccessKey));

  // The relay says that the host's end is there once the viewer has entered the room.
  int phone = -1;
  // This has to come before waiting for the result: the relay double reports the host's end only
  // when the test sends the ready text, and for that it needs the connection's id.
  ASSERT_TRUE(host.eventually([&] {
    for (const auto& connection : host.relay()->connections()) {
      if (connection.kind == RelayServerDouble::Kind::phone && connection.open) {
        phone = connection.id;
      }
    }
    // The value -1 stands for not found yet.
    return phone >= 0;
  }));
  EXPECT_EQ(host.relay()->connection(phone).header("X-Tessaranth-Key"),
            std::string(RelayServerDouble::kAccessKey));
  host.relay()->sendText(phone, R"({"ready" : true})");

  const auto result = race.result();
  ASSERT_TRUE(result);
  ASSERT_TRUE(std::holds_alternative<ViewerWon>(*result))
      << ViewerLinkError::describe(std::get<ViewerError>(*result), std::nullopt);
  const auto& won = std::get<ViewerWon>(*result);
  EXPECT_TRUE(won.transport->isRelayed());
  // A relayed winner has no address to report, unlike the direct one, which names the loopback
  // address and port.
  EXPECT_EQ(won.address, std::nullopt);
  EXPECT_EQ(won.hostId, host.store().hostId());
  expectHostInfo(race.firstRecord(), "Relayed Host");
}

}  // namespace
}  // namespace tessaranth::test
