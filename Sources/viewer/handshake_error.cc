/*
 * Words each handshake failure for the user: by kind first, then by status for a refusal or by the
 * pairing flag for a bad proof. The constructor stores the wording for an unknown system, which
 * what() returns, and message() can word the same error again once the system is known.
 */
#include "viewer/handshake_error.h"

namespace tessaranth {

HandshakeError::HandshakeError(Kind kind, std::uint8_t status, bool pairing)
    : kind_(kind), status_(status), pairing_(pairing) {
  // Set in the body because description() reads the three fields initialised above.
  description_ = description();
}

std::string HandshakeError::message(const std::optional<HostSystem>& system) const {
  const std::string noun(HostSystem::noun(system));
  // False for an unknown system too, which then gets the general wording.
  const bool linuxHost = system && system->isLinux();
  switch (kind_) {
    case Kind::notVembarlow:
      return "That isn't a computer with Vembarlow";
    case Kind::otherComputer:
      return "A different computer answered at that address";
    case Kind::thisComputer:
      return "That's this computer";
    case Kind::badProof:
      if (!pairing_) return "That " + noun + "'s identity changed. Pair again.";
      if (linuxHost) {
        // Both Linux hosts: this program shows a new code in its window, the product's host
        // program prints one.
        return "That code didn't match. Each code works once: take the new one from Vembarlow's "
               "window there, or run vembarlow-host pair there for one.";
      }
      return "That code didn't match. Check the code on the other " + noun + ".";
    case Kind::rejected:
      switch (status_) {
        case 1:
          return "That " + noun + " doesn't know this computer anymore. Pair again.";
        case 2:
          if (linuxHost) {
            return "Pairing isn't open on that computer, or it is busy. Open Vembarlow there, or "
                   "run vembarlow-host pair there, then try again.";
          }
          return "Pairing is busy on that " + noun + ". Try again in a moment.";
        case 3:
          return "Update Vembarlow on both computers.";
        default:
          // The status is widened to int, so 7 shows as "(7)" and not as a control character.
          return "That " + noun + " refused the link (" + std::to_string(status_) + ").";
      }
  }
  // Reached only if kind_ holds no listed value, since each case above returns.
  return "That " + noun + " refused the link.";
}

}  // namespace tessaranth
