#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "viewer/handshake_error.h"
#include "viewer/host_system.h"
#include "wire/crypto.h"
#include "wire/link_error.h"

namespace tessaranth {

class ViewerError;

// The viewer link's own failures: a race with no route at all or one that ran out of time, a
// cancelled race (never reported), a transport that ended without an error, a race whose routes
// left nothing to report, a linked host that went quiet, and one that acknowledged nothing it was
// sent. describe() words any failure that reaches the viewer for the user. Pure value; any
// thread.
class ViewerLinkError {
 public:
  enum class Case : std::uint8_t {
    noAddress,
    timedOut,
    cancelled,
    closed,
    unreachable,
    silent,
    stuck
  };
  static constexpr Case noAddress = Case::noAddress;
  static constexpr Case timedOut = Case::timedOut;
  static constexpr Case cancelled = Case::cancelled;
  static constexpr Case closed = Case::closed;
  static constexpr Case unreachable = Case::unreachable;
  static constexpr Case silent = Case::silent;
  static constexpr Case stuck = Case::stuck;

  constexpr ViewerLinkError(Case value) : value_(value) {}  // NOLINT: implicit on purpose
  constexpr Case value() const { return value_; }

  // The case's sentence about the other computer, called `noun` ("Mac" or "computer").
  std::string message(std::string_view noun) const;
  // message() with the noun "computer".
  std::string description() const { return message("computer"); }

  // The one sentence the user sees for `error`, about a host of `system` (none when unknown):
  // the handshake's own sentences, the relay's close reason, the network's causes by errno and
  // resolver code, and "That … isn't reachable" for anything else.
  static std::string describe(const ViewerError& error, const std::optional<HostSystem>& system);

  constexpr bool operator==(const ViewerLinkError&) const = default;

 private:
  Case value_;
};

// Any failure that reaches the viewer from a link: one of its own cases, a handshake's outcome,
// what closed a transport (the network, a malformed frame, the relay), or a host key that the
// key agreement refused. Pure value; any thread.
class ViewerError {
 public:
  ViewerError(ViewerLinkError error) : cause_(error) {}  // NOLINT: implicit on purpose
  ViewerError(ViewerLinkError::Case error) : cause_(ViewerLinkError(error)) {}  // NOLINT
  ViewerError(HandshakeError error) : cause_(std::move(error)) {}               // NOLINT
  ViewerError(LinkError error) : cause_(std::move(error)) {}                    // NOLINT
  ViewerError(NetworkError error) : cause_(LinkError(std::move(error))) {}      // NOLINT
  ViewerError(WireError error) : cause_(LinkError(std::move(error))) {}         // NOLINT
  ViewerError(RelayClosed error) : cause_(LinkError(std::move(error))) {}       // NOLINT
  ViewerError(CryptoError error) : cause_(std::move(error)) {}                  // NOLINT

  const ViewerLinkError* link() const { return std::get_if<ViewerLinkError>(&cause_); }
  const HandshakeError* handshake() const { return std::get_if<HandshakeError>(&cause_); }
  const LinkError* transport() const { return std::get_if<LinkError>(&cause_); }
  const NetworkError* network() const {
    const auto* error = transport();
    return error ? error->network() : nullptr;
  }
  const RelayClosed* relayClosed() const {
    const auto* error = transport();
    return error ? error->relayClosed() : nullptr;
  }
  const CryptoError* crypto() const { return std::get_if<CryptoError>(&cause_); }

  // The error's text form for log lines (never shown to the user as it is).
  std::string text() const;

  bool operator==(const ViewerError& other) const;

 private:
  std::variant<ViewerLinkError, HandshakeError, LinkError, CryptoError> cause_;
};

}  // namespace tessaranth
