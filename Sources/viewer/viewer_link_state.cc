/*
 * Turns a link state into one line of debug text, writing only values that go with its kind.
 */
#include "viewer/viewer_link_state.h"

#include "wire/printable.h"

namespace tessaranth {

std::string describe(const ViewerLinkState& state) {
  const auto flag = [](bool on) { return on ? std::string("true") : std::string("false"); };
  switch (state.kind) {
    case ViewerLinkState::Kind::connecting:
      return "connecting";
    case ViewerLinkState::Kind::online:
      return "online(relayed: " + flag(state.relayed) +
             ", address: " + quotedPrintable(state.text) + ")";
    case ViewerLinkState::Kind::relinking:
      return "relinking(" + quotedPrintable(state.text) + ")";
    // The keyring flag isn't written: keyringUnreachable(t) and failed(t, false) compare unequal
    // yet read the same here.
    case ViewerLinkState::Kind::failed:
      return "failed(" + quotedPrintable(state.text) + ", repair: " + flag(state.repair) + ")";
    case ViewerLinkState::Kind::ended:
      return "ended(" + quotedPrintable(state.text) + ")";
  }
  // Reached only when kind holds none of the enumerators; without a default label, compilers can
  // warn about a kind that lacks a case.
  return "connecting";
}

}  // namespace tessaranth
