/*
 * Shows the paired computers with their reachability and lets the user connect to one or forget
 * it. Changes to the hosts, the nearby computers, the presence or the open windows all lead to
 * rebuild(), which makes every row anew; the static functions work out a row's light and words
 * from the values passed in. Forgetting takes two steps: the row's button opens a confirmation
 * through confirmForget(), and its answer calls the viewer. The host being asked about lives in
 * forgetting_, not in a row, so a rebuild while the question is open doesn't lose it.
 */
#include "ui/own_computers_list.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/computer_row.h"
#include "ui/forget_confirmation.h"
#include "ui/plain_text.h"
#include "ui/plain_tool_tip.h"
#include "ui/published_binding.h"
#include "ui/quiet_button.h"
#include "ui/relative_phrase.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

namespace {

// Empty when the relay has said nothing about the host, which detail() words differently from a
// reported offline.
std::optional<bool> presenceOf(const ViewerHost& host, const OwnComputersList::Presence& presence) {
  const auto found = presence.find(host.id);
  if (found == presence.end()) return std::nullopt;
  return found->second;
}

QString nameOf(const std::string& name) { return plainLine(QString::fromStdString(name)); }

}  // namespace

OwnComputersList::OwnComputersList(ViewerPort& viewer, Executor& main, QWidget* parent)
    : Panel(parent), viewer_(viewer), main_(main) {
  empty_ = new QLabel(QStringLiteral("None yet. Pair one below: it stays paired."));
  empty_->setTextFormat(Qt::PlainText);
  empty_->setWordWrap(true);
  empty_->setFont(vemFont(QStringLiteral("Inter"), 12.5));
  setTextColour(empty_, Vem::ink2());
  empty_->setContentsMargins(kTextMargin, kTextMargin, kTextMargin, kTextMargin);
  empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(empty_);

  ViewerPort::State& state = viewer_.state();
  const auto changed = [this](const auto&) { rebuild(); };
  ui::bind(state.hosts, this, changed);
  ui::bind(state.nearby, this, changed);
  ui::bind(state.presence, this, changed);
  ui::bind(state.open, this, changed);
}

bool OwnComputersList::isNearby(const ViewerHost& host, const std::vector<NearbyComputer>& nearby) {
  return std::any_of(nearby.begin(), nearby.end(),
                     [&](const NearbyComputer& computer) { return computer.id == host.id; });
}

QColor OwnComputersList::light(const ViewerHost& host, const std::vector<NearbyComputer>& nearby,
                               const Presence& presence) {
  // Being nearby outranks presence: a host on this network is green even when its presence entry
  // says offline.
  if (isNearby(host, nearby)) return Vem::green();
  if (presenceOf(host, presence) == true) return Vem::teal();
  return Vem::ink3();
}

bool OwnComputersList::lit(const ViewerHost& host, const std::vector<NearbyComputer>& nearby,
                           const Presence& presence) {
  // Must stay in step with light(): lit exactly when that returns green or teal, so ink3 goes with
  // an unlit light.
  return isNearby(host, nearby) || presenceOf(host, presence) == true;
}

QString OwnComputersList::detail(const ViewerHost& host, const std::vector<NearbyComputer>& nearby,
                                 const Presence& presence, WallTime now) {
  if (isNearby(host, nearby)) return QStringLiteral("On this network");
  const std::optional<bool> online = presenceOf(host, presence);
  if (online == true) return QStringLiteral("Online · reachable from anywhere");
  // The base is worked out before the offline test because both remaining cases use it: an offline
  // host never linked reads "Offline (asleep, or Vembarlow isn't running) · Paired", and one with
  // unknown presence just "Paired".
  const QString base = host.lastLinked
                           ? QStringLiteral("Last linked ") + relativePhrase(*host.lastLinked, now)
                           : QStringLiteral("Paired");
  if (online == false)
    return QStringLiteral("Offline (asleep, or Vembarlow isn't running) · ") + base;
  return base;
}

QString OwnComputersList::forgetToolTip(const std::string& name) {
  return plainToolTip(QStringLiteral("This computer forgets ") + nameOf(name) +
                      QStringLiteral("; pair again to undo"));
}

QString OwnComputersList::forgetMessage(const QString& name) {
  return QStringLiteral("To view it again, pair with a new code from ") + name +
         QStringLiteral(".");
}

QString OwnComputersList::emptyText() const {
  // Goes by the label's own hidden flag, so the line is also reported before the window is shown.
  return empty_->isHidden() ? QString() : empty_->text();
}

void OwnComputersList::rebuild() {
  clearRows();
  rows_.clear();
  openButtons_.clear();
  forgetButtons_.clear();

  const ViewerPort::State& state = viewer_.state();
  const std::vector<ViewerHost>& hosts = state.hosts.get();
  const std::vector<NearbyComputer>& nearby = state.nearby.get();
  const Presence& presence = state.presence.get();
  // With no hosts the loop makes no rows and this line stands alone; onRebuilt is still called.
  empty_->setVisible(hosts.empty());
  // Read once, so that all rows measure "Last linked" from the same moment. The phrases are not
  // refreshed by time passing, only by the next rebuild.
  const WallTime now = main_.clock().wallNow();
  for (const ViewerHost& host : hosts) {
    auto* row =
        new ComputerRow(QString::fromStdString(host.name), HostSystem::from(host.os, host.desktop));
    row->setLight(light(host, nearby, presence), lit(host, nearby, presence));
    row->setDetail(detail(host, nearby, presence, now));
    // Decides the title only: "Show" and "Connect" both make the same open() call.
    const bool open = state.open->contains(host.id);
    auto* openButton = new VemButton(open ? QStringLiteral("Show") : QStringLiteral("Connect"),
                                     VemButton::Kind::primary);
    // Captures the id by value, since `host` refers into a published list that may be replaced
    // before the press.
    connect(openButton, &QAbstractButton::clicked, this,
            [this, id = host.id] { viewer_.open(id, true); });
    row->addTrailing(openButton);
    auto* forget = new QuietButton(QStringLiteral("Forget…"));
    forget->setToolTip(forgetToolTip(host.name));
    // The row's own copy: the host as it was when the button was made.
    connect(forget, &QAbstractButton::clicked, this, [this, host] { confirmForget(host); });
    row->addTrailing(forget);
    // The three lists are filled together, so the same index means the same host in each.
    rows_.push_back(row);
    openButtons_.push_back(openButton);
    forgetButtons_.push_back(forget);
    addRow(row);
  }
  if (onRebuilt) onRebuilt();
}

void OwnComputersList::confirmForget(const ViewerHost& host) {
  // One question at a time: a second "Forget…" is ignored while the box exists, so it can't swap
  // the host under the open question. The QPointer becomes null by itself once the box is deleted.
  if (confirmation_) return;
  // Stored before the box opens, because the answer handler reads it. It is a full copy, as the
  // row whose button was pressed may be gone by the time of the answer.
  forgetting_ = host;
  // Only "Forget" forgets, and only the host the question was asked for.
  confirmation_ =
      ForgetConfirmation::open(this, nameOf(host.name), forgetMessage, [this](bool forget) {
        // Emptied on either answer, and before forget() runs, so whatever that call sets off
        // already finds no host being asked about.
        const std::optional<ViewerHost> asked = std::exchange(forgetting_, std::nullopt);
        if (asked && forget) viewer_.forget(asked->id);
      });
}

}  // namespace tessaranth::ui
