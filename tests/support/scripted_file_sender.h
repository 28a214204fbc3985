#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "files/file_msg.h"
#include "support/test_peer.h"
#include "wire/bytes.h"

namespace tessaranth::test {

// The sending side of one file transfer as a client speaks it (type bytes 0x70 + operation),
// driven by the test step by step over whichever TestPeer carries the link now: offer, chunks of
// a chosen range, done with the file's SHA-256. It reads the host's answers (0x20 + operation)
// from the records handed to observe() on the peer's queue; the test waits on them from its own
// thread. Nothing here paces or retries: the test decides when the link is cut and resumed.
class ScriptedFileSender {
 public:
  struct Seen {
    bool hostHello = false;
    std::optional<std::uint64_t> accepted;  // the offset of the latest accept
    std::uint64_t acked = 0;                // the highest acknowledged offset
    std::optional<std::uint8_t> rejected;   // the reason byte
    bool cancelled = false;
    std::optional<FileMsg::Saved> saved;
  };

  ScriptedFileSender(Bytes contents, std::uint32_t id, std::string name);

  // Feed every record of the current link; records of other operations are ignored.
  void observe(const TestPeer::Record& record);

  // Forgets the host's hello and accept of the link before, for a new link.
  void newLink();
  // The offer (sent again on a new link to resume); forgets the previous accept.
  void offer(TestPeer& peer);
  // The bytes [from, to) of the file as chunks of at most `chunkSize` bytes.
  void sendChunks(TestPeer& peer, std::uint64_t from, std::uint64_t to, std::size_t chunkSize);
  void done(TestPeer& peer);

  Seen seen() const;
  // Waits until `ready` holds; false after `timeout`.
  bool waitFor(const std::function<bool(const Seen&)>& ready, std::chrono::milliseconds timeout);

  std::uint64_t size() const { return contents_.size(); }

 private:
  const Bytes contents_;
  const std::uint32_t id_;
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
};

}  // namespace tessaranth::test
