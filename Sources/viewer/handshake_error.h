#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "viewer/host_system.h"

namespace tessaranth {

// The ways in which the far end of a viewer's handshake can turn out to be the wrong one, each
// worded for the user. Thrown by ClientHandshake; any thread.
class HandshakeError : public std::exception {
 public:
  enum class Kind {
    rejected,       // the host answered with a non-zero status
    badProof,       // the host's proof did not verify
    notVembarlow,   // the answer does not begin with the handshake magic
    otherComputer,  // a host other than the expected one answered
    thisComputer,   // the answer came from this computer itself
  };

  static HandshakeError rejected(std::uint8_t status) { return {Kind::rejected, status, false}; }
  static HandshakeError badProof(bool pairing) { return {Kind::badProof, 0, pairing}; }
  static HandshakeError notVembarlow() { return {Kind::notVembarlow, 0, false}; }
  static HandshakeError otherComputer() { return {Kind::otherComputer, 0, false}; }
  static HandshakeError thisComputer() { return {Kind::thisComputer, 0, false}; }

  Kind kind() const { return kind_; }
  // The host's status, for `rejected`.
  std::uint8_t status() const { return status_; }
  // Whether the handshake was a pairing, for `badProof`.
  bool pairing() const { return pairing_; }

  // One sentence for the user. The other computer is a "Mac" only when `system` is known to be
  // one; a Linux host gets its own instructions where they differ.
  std::string message(const std::optional<HostSystem>& system) const;
  // The sentence with no system known.
  std::string description() const { return message(std::nullopt); }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const HandshakeError& other) const {
    return kind_ == other.kind_ && status_ == other.status_ && pairing_ == other.pairing_;
  }

 private:
  HandshakeError(Kind kind, std::uint8_t status, bool pairing);

  Kind kind_;
  std::uint8_t status_;
  bool pairing_;
  std::string description_;
};

}  // namespace tessaranth
