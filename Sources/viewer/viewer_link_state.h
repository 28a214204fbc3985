#pragma once

#include <string>
#include <utility>

namespace tessaranth {

// What a viewer link shows of itself: the state that its window's card, light and bar draw. Equal
// when the case and every value are equal, so a link publishes each change once. Pure value.
struct ViewerLinkState {
  enum class Kind { connecting, online, relinking, failed, ended };

  Kind kind = Kind::connecting;
  bool relayed = false;  // online: the route is the relay
  // online: the host's address on a direct route, "relay" on the relay; relinking, failed and
  // ended: the sentence shown.
  std::string text;
  bool repair = false;  // failed: the pairing must be made again
  // failed: the keyring that keeps the host's key could not be read; the key may still be there.
  bool keyring = false;

  static ViewerLinkState connecting() { return {}; }
  static ViewerLinkState online(bool relayed, std::string address) {
    return {Kind::online, relayed, std::move(address), false};
  }
  static ViewerLinkState relinking(std::string text) {
    return {Kind::relinking, false, std::move(text), false};
  }
  static ViewerLinkState failed(std::string text, bool repair) {
    return {Kind::failed, false, std::move(text), repair};
  }
  static ViewerLinkState keyringUnreachable(std::string text) {
    ViewerLinkState state{Kind::failed, false, std::move(text), false};
    state.keyring = true;
    return state;
  }
  static ViewerLinkState ended(std::string text) {
    return {Kind::ended, false, std::move(text), false};
  }

  bool isOnline() const { return kind == Kind::online; }
  bool operator==(const ViewerLinkState&) const = default;
};

// The state as a debug line shows it: the bare case name, or the name with its values in
// parentheses: `online(relayed: false, address: "192.0.2.7")`, `relinking("…")`,
// `failed("…", repair: true)`, `ended("…")`; texts quoted (quotedPrintable).
std::string describe(const ViewerLinkState& state);

}  // namespace tessaranth
