#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/executor.h"
#include "base/serial_queue.h"
#include "wire/relay_client.h"

namespace tessaranth {

// Asks the relay whether a stored host is online, that is whether its control channel holds its
// room: one plain HTTP GET of the room's presence address (its relay room address with "wss://"
// as "https://", "ws://" as "http://" and "/v1/phone/" as "/v1/presence/"), with the relay access
// key in "X-Tessaranth-Key". TLS for "https" always verifies the relay's certificate against the
// system's trust store (plus a test's extra anchor) and its host name.
//
// The answer that counts is status 200 with a JSON object whose "online" is a Boolean. Everything
// else is silent: a failure to connect, a time-out (5 s for the whole query), another status, an
// answer over 64 KiB, a body that is not such an object. No log line either, so a relay that is
// away costs nothing but the query.
//
// The query runs on `queue` (its socket, its time-out on the queue's clock); the Boolean hops to
// `main`. Nothing holds a caller: the query keeps itself alive until it ends.
class RelayPresence {
 public:
  static constexpr Duration kTimeout = std::chrono::seconds(5);
  static constexpr std::size_t kMaxAnswer = 64 * 1024;

  struct Options {
    std::string accessKey = RelayClient::accessKey();
    // Extra trust anchors for "https" (tests with a certificate authority of their own).
    std::string extraTrustAnchorPem;
    Duration timeout = kTimeout;
  };

  // The presence address of a relay room address by the three replacements, or nothing when the
  // result is not an "http" or "https" address the query can open.
  static std::optional<std::string> presenceUrl(std::string_view relayUrl);

  // What an answer says: the "online" Boolean of a 200 answer whose body is a JSON object that
  // holds one; nothing for anything else.
  static std::optional<bool> readAnswer(unsigned status, std::string_view body);

  // Starts one query for the host whose room address is `relayUrl` (nothing happens when it has
  // no valid presence address). `answer` runs on `main` with the answer that counts, at most once.
  static void ask(const std::string& relayUrl, std::shared_ptr<SerialQueue> queue, Executor& main,
                  std::function<void(bool online)> answer, Options options);
};

}  // namespace tessaranth
