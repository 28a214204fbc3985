#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tessaranth {

// Watches the frames a relay sends (RFC 6455, unmasked) as their bytes are read, below the
// WebSocket layer. Beast refuses close code 1014 ("bad gateway", registered after RFC 6455), a
// code that a relay may send; the watch hands it to Beast as 1000 and remembers it, so that the
// close still reaches the owner with its own code. Every other code passes untouched, so Beast
// keeps refusing what may never be sent (1005, 1006, 1015 and the unassigned ranges).
//
// Used on the connection's strand only.
class CloseFrameWatch {
 public:
  // The next bytes of the relay's side of the connection, from the upgrade's response on.
  void bytesRead(std::uint8_t* data, std::size_t size);

  // The code that the last close frame carried on the wire, when the watch replaced it; cleared.
  std::optional<std::uint16_t> takeReplacedCode();

 private:
  bool inResponse_ = true;  // the HTTP response, up to its empty line
  std::uint32_t lastFour_ = 0;
  std::uint8_t header_[14] = {};
  std::size_t headerHave_ = 0;
  std::size_t headerNeed_ = 2;
  std::uint64_t payloadLeft_ = 0;
  bool inPayload_ = false;
  bool closeFrame_ = false;  // an unmasked close frame
  std::size_t closeOffset_ = 0;
  std::uint8_t codeHigh_ = 0;
  std::optional<std::uint16_t> replaced_;
};

}  // namespace tessaranth
