/*
 * Keeps one window and one session for each open host and turns what the store, the browser, the
 * windows and outside links report into published state. open() puts an entry in windows_ and the
 * id in state_.open; closed() takes both out again, and forget() and closeAll() end there too.
 * Each entry carries a serial, so a close report is matched to the window it came from. The
 * published sets and maps are copied, changed and assigned back whole, so observers see one
 * complete value per change.
 */
#include "viewer/viewer_controller.h"

#include <cstdlib>
#include <utility>

#include "viewer/direct_endpoint.h"
#include "viewer/pairing_input.h"
#include "viewer/viewer_session.h"
#include "wire/log.h"
#include "wire/printable.h"
#include "wire/relay_presence.h"

namespace tessaranth {

std::shared_ptr<ViewerController> ViewerController::make(Dependencies dependencies) {
  auto controller = std::make_shared<ViewerController>(Token{}, std::move(dependencies));
  // weak_from_this() yields an empty pointer until a shared_ptr owns the object, so the callbacks
  // are hooked up here and not in the constructor.
  controller->wire();
  return controller;
}

ViewerController::ViewerController(Token, Dependencies dependencies)
    : deps_(std::move(dependencies)),
      quiet_(deps_.quiet ? *deps_.quiet
                         : quietFrom(std::getenv("TESSARANTH_HOME"),
                                     std::getenv("TESSARANTH_VIEWER_ACTIVATE"))),
      store_(deps_.store) {
  // A path given in the dependencies wins, even an empty one: the environment is then not read,
  // and start() opens no pipe.
  if (!deps_.commands) {
    if (const char* path = std::getenv("TESSARANTH_VIEWER_CMDS")) deps_.commands = path;
  }
  state_.hosts = store_->hosts();
}

ViewerController::~ViewerController() = default;

bool ViewerController::quietFrom(const char* home, const char* activate) {
  return home != nullptr && activate == nullptr;
}

void ViewerController::wire() {
  // The controller shares ownership of the store, so a callback holding the controller strongly
  // would form a cycle and keep both alive.
  store_->setOnChange([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    // Published sets compare element by element: equal lists notify nobody.
    self->state_.hosts = self->store_->hosts();
  });
  browser().onChange = [weak = weak_from_this()](const std::vector<NearbyComputer>& nearby) {
    auto self = weak.lock();
    if (!self) return;
    // The cache takes the list before it is published, so code that reacts to the change already
    // finds these addresses there.
    self->cache_->set(nearby);
    self->state_.nearby = nearby;
  };
  browser().onFailed = [weak = weak_from_this()](bool failed) {
    if (auto self = weak.lock()) self->state_.browsingFailed = failed;
  };
}

HostBrowser& ViewerController::browser() {
  if (!browser_) {
    const std::string ownId = deps_.pairing ? hex(deps_.pairing->hostId()) : std::string();
    browser_ = HostBrowser::make(*deps_.main, ownId, deps_.makeBrowser);
  }
  return *browser_;
}

std::shared_ptr<ViewerSession> ViewerController::session(const std::string& id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.session;
}

void ViewerController::start() {
  // With nothing stored, browsing waits for showConnect() or open().
  if (!store_->hosts().empty()) browser().start();
  // A second start() must not replace a pipe that is already listening.
  if (deps_.commands && !deps_.commands->empty() && !commandPipe_) {
    commandPipe_ = CommandPipe::listen(
        *deps_.commands, *deps_.main,
        [weak = weak_from_this()](const std::string& line) {
          if (auto self = weak.lock()) self->commandLine(line);
        },
        [](const std::string& line) { Log::info(line); }, "viewer debug");
  }
}

void ViewerController::commandLine(const std::string& line) {
  if (deps_.runCommand) deps_.runCommand(line);
}

std::map<std::string, ViewerWindows::Window*> ViewerController::debugWindows() const {
  std::map<std::string, ViewerWindows::Window*> windows;
  // The published ids may include some without a window: after preview(false) the set holds "c3"
  // while windows_ may have no such entry, so each id is looked up and skipped when missing.
  for (const std::string& id : state_.open.get()) {
    auto it = windows_.find(id);
    if (it != windows_.end() && it->second.window) windows.emplace(id, it->second.window.get());
  }
  return windows;
}

void ViewerController::showConnect() {
  // Without a window factory nothing else happens either: no browsing and no presence queries.
  if (!deps_.windows) return;
  browser().start();
  refreshPresence();
  const std::uint64_t window = deps_.windows->showConnect(!quiet_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->connectHidden();
  });
  // The direct refreshPresence() above brings the first answers; this timer repeats the queries
  // until connectHidden() or closeAll() cancels it.
  presenceTimer_ = deps_.main->every(kPresenceEvery, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->refreshPresence();
  });
  Log::debug([&] { return "viewer: connect window " + std::to_string(window); });
}

void ViewerController::connectHidden() {
  // Only the timed refreshes stop: answers already under way still count.
  presenceTimer_.cancel();
}

void ViewerController::refreshPresence() {
  for (const ViewerHost& host : store_->hosts()) {
    // A host without a relay URL gets no presence entry, which reads as unknown and not as
    // offline.
    if (!host.relayUrl) continue;
    auto answer = [weak = weak_from_this(), id = host.id](bool online) {
      auto self = weak.lock();
      if (!self) return;
      // The map is read when the answer arrives, not when the question was asked. With two queries
      // under way, the second answer thus adds to the first instead of overwriting it with an
      // older copy.
      auto presence = self->state_.presence.get();
      presence[id] = online;
      self->state_.presence = std::move(presence);
    };
    if (deps_.askPresence) {
      deps_.askPresence(*host.relayUrl, std::move(answer));
      continue;
    }
    // One queue, made at the first query, serves all later ones.
    if (!presenceQueue_) presenceQueue_ = SerialQueue::make("tessaranth.viewer.presence");
    RelayPresence::ask(*host.relayUrl, presenceQueue_, *deps_.main, std::move(answer), {});
  }
}

void ViewerController::pairAgain(const std::string& id) {
  const auto host = store_->host(id);
  if (!host) return;
  std::string target;
  const std::optional<std::string> address =
      host->lastAddress
          ? host->lastAddress
          : (host->addresses.empty() ? std::nullopt
                                     : std::optional<std::string>(host->addresses[0]));
  // Written as a user would type it, so the pairing panel reads it like any typed address.
  if (address) target = DirectEndpoint::from(*address, host->port).text();
  // With no known address this still publishes a value, an empty text, which differs from none:
  // the request reaches the connect window either way. It is set before showConnect() so that it
  // is already waiting when the window shows.
  state_.pairAgain = std::optional<std::string>(target);
  showConnect();
}

void ViewerController::handle(const std::string& url) {
  // The scheme exactly, letter case included; the link carries a code and is never logged.
  const auto colon = url.find(':');
  // The whole part before the first colon is compared, so "tessaranth:" passes while "Tessaranth:"
  // and "tessaranthx:" are ignored.
  if (colon == std::string::npos || url.compare(0, colon, "tessaranth") != 0) return;
  // The false says that no code was typed separately, the same argument that pair() fills from its
  // code field.
  if (!PairingInput::parse(url, false)) return;
  state_.prefill = std::optional<std::string>(url);
  showConnect();
}

void ViewerController::open(const std::string& id, bool activate) {
  if (ended_) return;
  // A host that already has a window keeps it and its session. Only a failed or ended link is
  // started again; in every other state the link is left alone.
  if (auto it = windows_.find(id); it != windows_.end()) {
    it->second.window->show(activate && !quiet_);
    const auto kind = it->second.session->state->kind;
    if (kind == ViewerLinkState::Kind::failed || kind == ViewerLinkState::Kind::ended) {
      it->second.session->link().start();
    }
    return;
  }
  const auto host = store_->host(id);
  if (!host || !deps_.windows || !deps_.makeSession) return;
  browser().start();
  auto session = deps_.makeSession(*host, cache_);
  if (!session) return;
  // The serial tells this window from a later one for the same host. If window 1 closes and the
  // host is reopened as window 2, a late report carrying 1 does not match and leaves window 2 in
  // place.
  const std::uint64_t serial = ++serials_;
  auto window = deps_.windows->make(session, [weak = weak_from_this(), id, serial] {
    if (auto self = weak.lock()) self->closed(id, serial);
  });
  // The entry and the published id are in place before session->start(), so whatever the start
  // sets off can already find the session and close it properly.
  auto& entry = windows_[id];
  entry = Open{session, std::move(window), serial};
  auto open = state_.open.get();
  open.insert(id);
  state_.open = std::move(open);
  session->start();
  entry.window->show(activate && !quiet_);
  Log::info("viewer: viewing " + printable(host->name));
}

// May run twice for one window, from its own report and from forget() or closeAll(). The second
// call finds no entry with that serial and returns.
void ViewerController::closed(const std::string& id, std::uint64_t serial) {
  auto it = windows_.find(id);
  if (it == windows_.end() || it->second.serial != serial) return;
  // Moved out before the erase, which would otherwise destroy the window at once; the session is
  // still needed for its name below.
  Open entry = std::move(it->second);
  windows_.erase(it);
  auto open = state_.open.get();
  open.erase(id);
  state_.open = std::move(open);
  Log::info("viewer: closed " + printable(entry.session->name.get()));
  // The window is still inside its own close: it goes a pass later.
  retired_.push_back(std::move(entry.window));
  // One pass empties the whole list, so when two windows close before it runs, the second pass
  // finds nothing left.
  deps_.main->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->retired_.clear();
  });
}

void ViewerController::forget(const std::string& id) {
  if (auto it = windows_.find(id); it != windows_.end()) {
    // Read before close(), because the window may report its close from inside that call, which
    // erases the entry and leaves the iterator invalid.
    const std::uint64_t serial = it->second.serial;
    it->second.window->close();
    // The window reports its close itself; the host leaves `open` now in any case, before the
    // store forgets its key.
    closed(id, serial);
  }
  store_->remove(id);
  auto presence = state_.presence.get();
  presence.erase(id);
  state_.presence = std::move(presence);
}

void ViewerController::closeAll() {
  // Set before any window closes, so that open(), if called while they close, refuses to make a
  // new one.
  ended_ = true;
  std::vector<std::string> ids;
  // The ids are copied first because closed() erases from windows_, and each is looked up again in
  // case an earlier close already removed it.
  for (const auto& [id, entry] : windows_) ids.push_back(id);
  for (const auto& id : ids) {
    auto it = windows_.find(id);
    if (it == windows_.end()) continue;
    const std::uint64_t serial = it->second.serial;
    it->second.window->close();
    closed(id, serial);
  }
  if (deps_.windows) deps_.windows->closeConnect();
  presenceTimer_.cancel();
}

// Writes only to the published state; the store and windows_ stay as they are, and the next change
// in the store replaces the sample hosts.
void ViewerController::preview(bool empty) {
  if (empty) {
    state_.hosts = std::vector<ViewerHost>();
    state_.open = std::set<std::string>();
    state_.presence = std::map<std::string, bool>();
    return;
  }
  const WallTime now = deps_.main->clock().wallNow();
  auto sample = [&](std::string id, std::string name, std::optional<WallTime> lastLinked,
                    std::optional<std::string> os, std::optional<std::string> desktop) {
    ViewerHost host;
    host.id = std::move(id);
    host.name = std::move(name);
    host.port = kHostPort;
    host.pairedAt = now;
    host.lastLinked = lastLinked;
    host.os = std::move(os);
    host.desktop = std::move(desktop);
    return host;
  };
  state_.hosts = std::vector<ViewerHost>{
      sample("c3", "Studio Mac mini", now - std::chrono::seconds(300), {}, {}),
      sample("d4", "Office iMac with a really quite long name", {}, {}, {}),
      sample("e5", "Workshop PC", now - std::chrono::seconds(7200), "linux", "gnome"),
  };
  // The samples cover the presence cases: "c3" is open with no entry (unknown), "d4" is offline
  // and "e5" is online.
  state_.open = std::set<std::string>{"c3"};
  state_.presence = std::map<std::string, bool>{{"d4", false}, {"e5", true}};
}

}  // namespace tessaranth
