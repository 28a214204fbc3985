#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaranth {

// What the one line a user types or pastes to pair gives: the 8-character code a host shows, a
// host's pairing link ("tessaranth://pair?…", from this program's window, a Mac host or the
// product's Linux host program; also what the URL handler receives), or an address with an
// optional port. Nothing half-understood is kept: unusable link fields are dropped one by one,
// and a line that yields nothing usable gives nothing. Pure value; any thread.
struct PairingInput {
  std::optional<std::string> hostId;  // 32 lower-case hexadecimal digits
  std::optional<std::string> name;
  std::optional<std::uint16_t> port;
  std::vector<std::string> addresses;  // addresses or network names, in order
  std::optional<std::string> code;     // normalised, exactly 8 symbols
  std::optional<std::string> os;       // lower case ("linux" from a Linux host)
  std::optional<std::string> room;     // the relay room, 64 lower-case hexadecimal digits

  bool operator==(const PairingInput&) const = default;

  // Reads the line. `codeTyped`: the user typed a code in the separate code field, so the line
  // is not taken for one. No side effects, no network.
  //
  // A link: the scheme in any case, the host exactly "pair", its query read as RFC 3986 items
  // (percent-decoded, "+" kept as "+"; an item whose value is not UTF-8 counts as one without a
  // value); for each key the last item wins. "id" and "r" are kept when, lower-cased, they are
  // 32 and 64 hexadecimal digits; "c" when it normalises to 8 symbols; "p" when it is a number
  // 0...65535; "a" split at "," and trimmed of spaces and tabs. A link counts when it gives a
  // code, a room or an address. Otherwise a bare code (any case, hyphens anywhere, look-alike
  // letters), else "host", "host:port", "[v6]" or "[v6]:port" of letters, digits and ".-:%".
  static std::optional<PairingInput> parse(std::string_view text, bool codeTyped);
};

}  // namespace tessaranth
