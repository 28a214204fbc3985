#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "wire/wire_error.h"

namespace tessaranth {

// A failure of the network below a transport: a socket, resolver or TLS error. Callers that react
// to particular causes (the relay client's back-off) match `code` against std::errc values for
// system errors, or the category.
struct NetworkError {
  enum class Category { system, resolver, tls, timeout, other };
  Category category = Category::other;
  std::error_code code;  // errno values for Category::system
  std::string message;   // the library's text, for log lines

  std::string describe() const;
  bool operator==(const NetworkError&) const = default;
};

// The relay ended a WebSocket link with a close frame (or dropped it): optional close code and
// reason. "relay closed", then " (code)" when there is one, then ": reason" when not empty.
struct RelayClosed {
  std::optional<std::uint16_t> code;
  std::string reason;

  std::string describe() const;
  bool operator==(const RelayClosed&) const = default;
};

// Why a transport closed with an error (an orderly end carries no LinkError at all).
struct LinkError {
  std::variant<NetworkError, WireError, RelayClosed> cause;

  LinkError(NetworkError e) : cause(std::move(e)) {}  // NOLINT: implicit on purpose
  LinkError(WireError e) : cause(std::move(e)) {}     // NOLINT
  LinkError(RelayClosed e) : cause(std::move(e)) {}   // NOLINT

  const NetworkError* network() const { return std::get_if<NetworkError>(&cause); }
  const WireError* wire() const { return std::get_if<WireError>(&cause); }
  const RelayClosed* relayClosed() const { return std::get_if<RelayClosed>(&cause); }

  // The error's textual form for log lines and close reasons.
  std::string describe() const;
  bool operator==(const LinkError&) const = default;
};

}  // namespace tessaranth
