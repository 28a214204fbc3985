// Pairing a computer: from the connect window's two fields and the picked computer to a stored
// host with its viewer window open.
#include <algorithm>
#include <cctype>

#include "viewer/client_information.h"
#include "viewer/pairing_input.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_msg.h"
#include "wire/log.h"
#include "wire/pairing_code.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

constexpr std::size_t kMaxAddresses = 8;

// The size check comes first because this form of std::equal reads as many characters from b as a
// has. The casts are needed since std::tolower is undefined for negative char values.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A system that is not known gets the same general sentence as a Mac.
std::string noCodeSentence(const std::optional<HostSystem>& system) {
  // The Linux sentence covers both Linux hosts: this program's window and the host program's
  // pair command.
  if (system && system->isLinux()) {
    return "Type the 8-character code from that computer's Vembarlow window or from "
           "vembarlow-host pair (or paste its pairing link).";
  }
  return "Type the 8-character code the other computer shows (or paste its pairing link).";
}

}  // namespace

// Gathers a code and at least one route, and reports a missing one through pairError before any
// attempt starts. With both present, ViewerPairing::pair() runs the attempt and its outcome goes
// on to paired().
void ViewerController::pair(const std::string& link, const std::string& code,
                            const std::optional<NearbyComputer>& nearby,
                            std::function<void(bool)> completion) {
  auto finish = [completion](bool ok) {
    if (completion) completion(ok);
  };
  state_.pairError = std::optional<std::string>();

  const std::string typed = PairingCode::normalize(code);
  // Only a code of exactly the full length after normalizing counts as typed; a shorter or longer
  // one is treated as no code.
  const bool codeTyped = typed.size() == PairingCode::kLength;
  const auto input = PairingInput::parse(link, codeTyped);
  std::optional<HostSystem> system;
  // The picked computer decides the system, and the link only when none is picked. In a link
  // "Linux" and "LINUX" both mean Linux, while any other name counts as a Mac.
  if (nearby) {
    system = nearby->system;
  } else if (input && input->os) {
    system = equalsIgnoringCase(*input->os, "linux") ? HostSystem{HostSystem::OS::linux, {}}
                                                     : HostSystem::mac();
  }

  std::optional<std::string> pairingCode;
  // A code inside the link wins over one typed in the field.
  if (input && input->code) {
    pairingCode = input->code;
  } else if (codeTyped) {
    pairingCode = typed;
  }
  if (!pairingCode) {
    state_.pairError = std::optional<std::string>(noCodeSentence(system));
    return finish(false);
  }

  // The link's port applies to every address in the link; without one they all get 52701.
  const std::uint16_t port = input && input->port ? *input->port : kHostPort;
  // The order is the picked computer, then the cached address of the host the link names, then the
  // link's own addresses. A link with two addresses can thus give up to four endpoints.
  std::vector<DirectEndpoint> endpoints;
  if (nearby) endpoints.push_back(nearby->endpoint);
  if (input && input->hostId) {
    if (auto cached = cache_->endpoint(*input->hostId)) endpoints.push_back(*cached);
  }
  if (input) {
    for (const auto& address : input->addresses) {
      endpoints.push_back(DirectEndpoint::from(address, port));
    }
  }
  std::optional<std::string> relay;
  if (input && input->room) relay = relayUrl(*input->room, deps_.relayBase);
  // Either kind of route is enough: a link with a relay room and no address can still go ahead.
  if (endpoints.empty() && !relay) {
    // Nearby is named only while browsing can fill it.
    state_.pairError = std::optional<std::string>(
        state_.browsingFailed.get()
            ? "Paste the other computer's pairing link or address."
            : "Pick a computer under Nearby, or paste its pairing link or address.");
    return finish(false);
  }

  // Set only after the checks above, so their early returns need not reset it; paired() clears it.
  state_.pairing = true;
  const Bytes ownHostId = deps_.pairing ? deps_.pairing->hostId() : Bytes();
  Log::info("viewer: pairing (" + std::to_string(endpoints.size()) + " address(es)" +
            (relay ? " and the relay" : "") + ")");

  // Before any window exists: no viewport and no settings yet.
  ClientInformation introduction;
  introduction.hostId = hex(ownHostId);
  JsonValue info = introduction.json(deps_.identity, deps_.model);

  ViewerPairing::Dependencies pairing;
  pairing.main = deps_.main;
  pairing.makeContext = deps_.makePairingContext;
  // Copied because the callback runs on its own copy after input is gone; paired() adds these
  // addresses to the stored host.
  std::vector<std::string> addresses = input ? input->addresses : std::vector<std::string>();
  ViewerPairing::pair(
      std::move(endpoints), std::move(relay), port, *pairingCode, store_->deviceId(), ownHostId,
      std::move(info),
      [weak = weak_from_this(), addresses = std::move(addresses), system,
       completion = std::move(completion)](ViewerPairing::Outcome outcome) mutable {
        // A result after the controller went, or after the quit, does nothing.
        auto self = weak.lock();
        if (!self || self->ended_) return;
        self->paired(std::move(outcome), std::move(addresses), system, std::move(completion));
      },
      std::move(pairing));
}

// Ends an attempt: an error becomes a sentence in pairError, while a success is completed with the
// link's addresses, stored and then opened.
void ViewerController::paired(ViewerPairing::Outcome outcome,
                              std::vector<std::string> inputAddresses,
                              std::optional<HostSystem> system,
                              std::function<void(bool)> completion) {
  auto finish = [completion](bool ok) {
    if (completion) completion(ok);
  };
  // Cleared for both outcomes, before the host is stored.
  state_.pairing = false;
  if (auto* error = std::get_if<ViewerError>(&outcome)) {
    // The system found in pair() is carried along only for wording the error; the stored host's
    // system comes from the result.
    const std::string sentence = ViewerLinkError::describe(*error, system);
    state_.pairError = std::optional<std::string>(sentence);
    Log::info("viewer: pairing failed: " + sentence);
    return finish(false);
  }
  auto result = std::get<ViewerPairing::Result>(std::move(outcome));
  ViewerHost host = std::move(result.host);
  for (const auto& address : inputAddresses) {
    if (std::find(host.addresses.begin(), host.addresses.end(), address) == host.addresses.end()) {
      host.addresses.push_back(address);
    }
  }
  // The addresses from the result come first, so the cut falls on the link's: 6 from the result
  // and 4 new ones make 10, and the last 2 are dropped.
  if (host.addresses.size() > kMaxAddresses) host.addresses.resize(kMaxAddresses);
  // Taken before host is moved into the store, after which its fields can no longer be relied on.
  const std::string id = host.id;
  const std::string name = host.name;
  const bool linux = HostSystem::from(host.os, host.desktop).isLinux();
  // The key goes to the keyring first; the window opens once the host is stored.
  store_->add(std::move(host), std::move(result.key),
              [weak = weak_from_this(), id, name, linux, finish](bool stored) {
                auto self = weak.lock();
                // Checked again because the quit may come while the store is still working; the
                // completion is then not called.
                if (!self || self->ended_) return;
                if (!stored) return finish(false);
                Log::info("viewer: paired with " + printable(name) + " (" +
                          (linux ? "Linux" : "Mac") + ")");
                if (self->deps_.windows) self->deps_.windows->closeConnect();
                // Asks for the focus, which open() still withholds when the controller is quiet.
                // The completion comes last, after the attempt to open the window.
                self->open(id, true);
                finish(true);
              });
}

}  // namespace tessaranth
