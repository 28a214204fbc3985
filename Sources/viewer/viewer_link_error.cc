#include "viewer/viewer_link_error.h"

#include <netdb.h>

#include <cerrno>
#include <type_traits>

namespace tessaranth {
namespace {

// How the user hears about a failure of the network below a route.
enum class NetworkWording { refused, noAnswer, unreachable, noAddress };

struct ErrnoWording {
  int value;
  NetworkWording wording;
};

// The operating system's causes that have a sentence of their own; every other one reads as
// "isn't reachable".
constexpr ErrnoWording kErrnoWordings[] = {
    {ECONNREFUSED, NetworkWording::refused},  {ETIMEDOUT, NetworkWording::noAnswer},
    {ENETDOWN, NetworkWording::unreachable},  {ENETUNREACH, NetworkWording::unreachable},
    {EHOSTDOWN, NetworkWording::unreachable}, {EHOSTUNREACH, NetworkWording::unreachable},
};

// The resolver's answers that mean "no such name" or "no answer about that name". Asio reports
// getaddrinfo's EAI_NONAME and EAI_AGAIN as its netdb codes HOST_NOT_FOUND and TRY_AGAIN; the
// raw EAI values are taken as well.
bool namesNoAddress(const std::error_code& code) {
  if (code.value() == EAI_NONAME || code.value() == EAI_AGAIN) return true;
  return std::string_view(code.category().name()) == "asio.netdb" &&
         (code.value() == HOST_NOT_FOUND || code.value() == TRY_AGAIN);
}

NetworkWording wordingOf(const NetworkError& error) {
  switch (error.category) {
    case NetworkError::Category::timeout:
      return NetworkWording::noAnswer;
    case NetworkError::Category::resolver:
      return namesNoAddress(error.code) ? NetworkWording::noAddress : NetworkWording::unreachable;
    case NetworkError::Category::system:
      for (const auto& entry : kErrnoWordings) {
        if (error.code.value() == entry.value) return entry.wording;
      }
      return NetworkWording::unreachable;
    case NetworkError::Category::tls:
    case NetworkError::Category::other:
      break;
  }
  return NetworkWording::unreachable;
}

std::string sentence(NetworkWording wording, const std::string& noun) {
  switch (wording) {
    case NetworkWording::refused:
      return "Vembarlow isn't running on that " + noun;
    case NetworkWording::noAnswer:
      return "That " + noun + " didn't answer";
    case NetworkWording::noAddress:
      return "Can't find that " + noun + "'s address";
    case NetworkWording::unreachable:
      break;
  }
  return "That " + noun + " isn't reachable";
}

}  // namespace

std::string ViewerLinkError::message(std::string_view noun) const {
  const std::string name(noun);
  switch (value_) {
    case Case::noAddress:
      return "No address known for that " + name;
    case Case::timedOut:
      return "That " + name + " didn't answer";
    case Case::cancelled:
      return "Stopped";
    case Case::silent:
      return "That " + name + " stopped answering";
    case Case::stuck:
      return "That " + name + " stopped taking what this one sends";
    case Case::closed:
    case Case::unreachable:
      break;
  }
  return "That " + name + " isn't reachable";
}

std::string ViewerLinkError::describe(const ViewerError& error,
                                      const std::optional<HostSystem>& system) {
  const std::string noun(HostSystem::noun(system));
  if (const auto* handshake = error.handshake()) return handshake->message(system);
  if (const auto* own = error.link()) return own->message(noun);
  if (const auto* relay = error.relayClosed()) {
    // The relay's own reason is shown as it sent it: it is written for people.
    return relay->reason.empty() ? "The relay closed the link" : relay->reason;
  }
  if (const auto* network = error.network()) return sentence(wordingOf(*network), noun);
  return "That " + noun + " isn't reachable";
}

std::string ViewerError::text() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, ViewerLinkError>) {
          return error.description();
        } else if constexpr (std::is_same_v<T, HandshakeError>) {
          return error.description();
        } else {
          return error.describe();
        }
      },
      cause_);
}

bool ViewerError::operator==(const ViewerError& other) const {
  return std::visit(
      [](const auto& mine, const auto& theirs) {
        using Mine = std::decay_t<decltype(mine)>;
        if constexpr (!std::is_same_v<Mine, std::decay_t<decltype(theirs)>>) {
          return false;
        } else if constexpr (std::is_same_v<Mine, CryptoError>) {
          return mine.kind() == theirs.kind() && mine.text() == theirs.text();
        } else {
          return mine == theirs;
        }
      },
      cause_, other.cause_);
}

}  // namespace tessaranth
