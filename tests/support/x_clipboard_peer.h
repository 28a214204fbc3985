#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth::test {

// Another application on the test display, as far as the CLIPBOARD goes: it takes the selection
// and serves typed data from its own thread (INCR in chunks when asked to, or never answering),
// and it converts the selection the way any X client does, INCR included.
class XClipboardPeer {
 public:
  // Connects to `display`; throws std::runtime_error when it cannot.
  explicit XClipboardPeer(const std::string& display);
  ~XClipboardPeer();
  XClipboardPeer(const XClipboardPeer&) = delete;
  XClipboardPeer& operator=(const XClipboardPeer&) = delete;

  struct Serving {
    bool answers = true;
    // Data above this many bytes goes out as INCR in chunks of this size; 0 never uses INCR.
    std::size_t incrChunk = 0;
    // As `xclip -t <type>` does: TARGETS lists the entries alone, but a target that is not one
    // of them is answered with the first entry's bytes, typed as that entry.
    bool answersEveryTarget = false;
    // The type an answer for a target carries where it is not the target itself (TEXT answered
    // as STRING or UTF8_STRING).
    std::map<std::string, std::string> answerTypes = {};
    // An INCR transfer announces its size and then sends no chunk until releaseChunks().
    bool holdChunks = false;
  };
  // Takes the CLIPBOARD (waits until the server has it) and serves `entries` by target name.
  void own(std::map<std::string, std::vector<std::uint8_t>> entries, Serving serving);
  void own(std::map<std::string, std::vector<std::uint8_t>> entries) {
    own(std::move(entries), Serving{});
  }
  // INCR transfers served to the end so far.
  int incrServed() const;
  // INCR chunks written so far (the final empty one included), and the end of holdChunks.
  int chunksSent() const;
  void releaseChunks();
  // Selection requests that reached the owner so far, answered or not.
  int requestsSeen() const;
  // The targets of the requests since the last own(), in order.
  std::vector<std::string> requestedTargets() const;

  struct Converted {
    std::string type;
    std::vector<std::uint8_t> data;
    bool incr = false;
  };
  // Converts the CLIPBOARD to `target`; nothing when refused or after five seconds.
  std::optional<Converted> convert(const std::string& target);
  // convert() in two steps, as an application that asks at one moment and reads the answer
  // later: the request has reached the server (and gone to the owner of that moment) when
  // startConvert() returns.
  void startConvert(const std::string& target);
  std::optional<Converted> finishConvert();
  // Grabs the server on the connection that converts: until releaseServer() (or the peer's
  // end) the server handles no other client's requests, so what another client sends meanwhile
  // waits, while this peer's conversions still go out.
  void holdServer();
  void releaseServer();
  // TARGETS as names.
  std::vector<std::string> targets();
  // The server's maximum request length in bytes, without big requests.
  std::size_t maxRequestBytes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth::test
