#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessaranth {

// What a second start asks of the running instance over the instance socket: one line, "reopen"
// (bring the application forward) or "url " and a pairing link, ended by a newline, the whole line
// at most 4 KiB, and nothing after it on that connection. A link carries a pairing code, so no
// text here ever goes into a log line. A plain value; any thread.
struct InstanceRequest {
  enum class Kind { reopen, url };
  // Why a connection's bytes are no request; each gives one log line without the bytes.
  enum class Refusal { tooLong, notOneLine, unknown };
  // Why a link cannot travel in a line.
  enum class Unsendable { empty, controlCharacter, tooLong };

  static constexpr std::size_t kMaxLine = 4096;  // newline included

  Kind kind = Kind::reopen;
  std::string link;  // for url only

  static InstanceRequest reopen() { return {}; }
  static InstanceRequest url(std::string link) { return {Kind::url, std::move(link)}; }

  // The line as sent, newline included; nothing when it would be longer than kMaxLine or the
  // link is empty or holds a control character (it could not be read back).
  std::optional<std::string> line() const;
  // Why line() writes nothing for this request; nothing when it writes one.
  std::optional<Unsendable> unsendable() const;

  // Everything one connection carried up to its end: exactly one line as line() writes it.
  static std::variant<InstanceRequest, Refusal> parse(std::string_view bytes);

  // The log line for a refused connection.
  static std::string_view describe(Refusal refusal);
  // The log line of a second start whose link was left out (the instance still comes forward).
  static std::string_view describe(Unsendable reason);

  bool operator==(const InstanceRequest&) const = default;
};

}  // namespace tessaranth
