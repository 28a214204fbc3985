/*
 * Checks a filter that sees the bytes of a WebSocket connection as they are read and edits them in
 * place. It must pass the HTTP response through, follow the frames after it, and turn close code
 * 1014 into 1000 while keeping the old code for one later query. Each stream is fed in several
 * read sizes, since a header or code may be split between reads.
 */
#include "wire/close_frame_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaranth {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

const Bytes8 kResponse = [] {
  const char text[] = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n";
  // sizeof counts the closing NUL; left in, it would be taken as the first byte of a frame.
  return Bytes8(text, text + sizeof text - 1);
}();

Bytes8 join(std::initializer_list<Bytes8> parts) {
  Bytes8 all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Feeds the bytes in reads of `chunk` bytes, as the network may cut them.
Bytes8 feed(CloseFrameWatch& watch, Bytes8 bytes, std::size_t chunk) {
  // The watch writes into this function's own copy, which is returned, so the caller's bytes stay
  // as they were. The last read may be shorter than the chunk.
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    watch.bytesRead(bytes.data() + at, std::min(chunk, bytes.size() - at));
  }
  return bytes;
}

struct Case {
  const char* name;
  Bytes8 stream;    // after the response
  Bytes8 expected;  // what the WebSocket layer gets
  std::optional<std::uint16_t> replaced;
};

TEST(CloseFrameWatchTest, HandsBadGatewayOnAsNormalClosureAndRemembersIt) {
  const Bytes8 text126 = [] {
    Bytes8 frame = {0x81, 126, 0x00, 0x80};  // 128 bytes of text with the 16-bit length
    frame.resize(4 + 128, 0x88);             // bytes that look like a close header
    return frame;
  }();
  // 0x88 starts a close frame and 0x82 a binary message; 0x03f6 is 1014 and 0x03e8 is 1000. In the
  // masked close, 03 f6 is still under the key 1, 2, 3, 4 and really stands for 02 f4, so it is no
  // 1014.
  const Case cases[] = {
      {"1014 with a reason",
       {0x88, 0x04, 0x03, 0xf6, 'o', 'k'},
       {0x88, 0x04, 0x03, 0xe8, 'o', 'k'},
       1014},
      {"1014 after a message", join({{0x82, 0x02, 0x03, 0xf6}, {0x88, 0x02, 0x03, 0xf6}}),
       join({{0x82, 0x02, 0x03, 0xf6}, {0x88, 0x02, 0x03, 0xe8}}), 1014},
      {"1014 after a long message", join({text126, {0x88, 0x02, 0x03, 0xf6}}),
       join({text126, {0x88, 0x02, 0x03, 0xe8}}), 1014},
      {"other codes untouched", {0x88, 0x02, 0x03, 0xed}, {0x88, 0x02, 0x03, 0xed}, std::nullopt},
      {"1014 in a binary message untouched",
       {0x82, 0x02, 0x03, 0xf6},
       {0x82, 0x02, 0x03, 0xf6},
       std::nullopt},
      {"masked close untouched",
       {0x88, 0x82, 1, 2, 3, 4, 0x03, 0xf6},
       {0x88, 0x82, 1, 2, 3, 4, 0x03, 0xf6},
       std::nullopt},
      {"close without payload",
       {0x88, 0x00, 0x82, 0x01, 0xf6},
       {0x88, 0x00, 0x82, 0x01, 0xf6},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Reads of one byte split every header and code, while 1000 puts the response and the short
    // streams in a single read.
    for (std::size_t chunk : {1u, 2u, 3u, 1000u}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(chunk));
      CloseFrameWatch watch;
      const auto seen = feed(watch, join({kResponse, c.stream}), chunk);
      EXPECT_EQ(Bytes8(seen.begin() + static_cast<std::ptrdiff_t>(kResponse.size()), seen.end()),
                c.expected);
      EXPECT_EQ(watch.takeReplacedCode(), c.replaced);
      // Taking the code clears it, so a second call finds nothing.
      EXPECT_EQ(watch.takeReplacedCode(), std::nullopt);
    }
  }
}

TEST(CloseFrameWatchTest, LeavesTheResponseAlone) {
  CloseFrameWatch watch;
  // A header line that happens to hold the bytes of a close frame with 1014.
  Bytes8 response = {'X', ':', ' ', 0x88, 0x02, 0x03, 0xf6, '\r', '\n', '\r', '\n'};
  // Single-byte reads also split the blank line that ends the response.
  const auto seen = feed(watch, response, 1);
  EXPECT_EQ(seen, response);
  EXPECT_EQ(watch.takeReplacedCode(), std::nullopt);
}

}  // namespace
}  // namespace tessaranth
