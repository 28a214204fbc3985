/*
 * Builds the panel that leads to other computers: a head row, a limited number of paired hosts,
 * and a row counting the rest. The hosts, the open windows and the presence are each bound to
 * rebuild(), which drops the rows and makes them again from the current state. Presses go straight
 * to the viewer, and the panel changes only when the published state does. Pointers from rows(),
 * openButtons() or focusChain() are replaced by each rebuild, and onRebuilt is the moment to fetch
 * them again.
 */
#include "ui/other_computers_panel.h"

#include <QVBoxLayout>
#include <algorithm>

#include "ui/panel_row.h"
#include "ui/plain_text.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "viewer/host_system.h"

namespace tessaranth::ui {

namespace {

// A missing entry is kept apart from false: unknown reads "Paired", while false reads "Offline or
// asleep".
std::optional<bool> presenceOf(const std::string& id, const std::map<std::string, bool>& presence) {
  const auto found = presence.find(id);
  if (found == presence.end()) return std::nullopt;
  return found->second;
}

}  // namespace

OtherComputersPanel::OtherComputersPanel(ViewerPort& viewer, std::size_t shown, QWidget* parent)
    : Panel(parent), viewer_(viewer), shown_(shown) {
  ViewerPort::State& state = viewer_.state();
  const auto changed = [this](const auto&) { rebuild(); };
  ui::bind(state.hosts, this, changed);
  ui::bind(state.open, this, changed);
  ui::bind(state.presence, this, changed);
}

QString OtherComputersPanel::hostDetail(const ViewerHost& host, const std::set<std::string>& open,
                                        const std::map<std::string, bool>& presence) {
  // An open window wins over presence, so a host that is open and reported offline still reads as
  // open.
  if (open.contains(host.id)) return QStringLiteral("Open in its own window");
  const std::optional<bool> online = presenceOf(host.id, presence);
  // An empty optional equals neither true nor false, so an unknown host falls through both tests.
  if (online == true) return QStringLiteral("Online");
  if (online == false) return QStringLiteral("Offline or asleep");
  return QStringLiteral("Paired");
}

QString OtherComputersPanel::hostTitle(const ViewerHost& host) {
  QString title = plainLine(QString::fromStdString(host.name));
  if (HostSystem::from(host.os, host.desktop).isLinux()) title += QStringLiteral(" · Linux");
  return title;
}

std::vector<QWidget*> OtherComputersPanel::focusChain() const {
  // connect_ is null until the first rebuild(), so the chain is of use only after one.
  std::vector<QWidget*> chain{connect_};
  chain.insert(chain.end(), openButtons_.begin(), openButtons_.end());
  return chain;
}

void OtherComputersPanel::rebuild() {
  clearRows();
  rows_.clear();
  openButtons_.clear();

  const ViewerPort::State& state = viewer_.state();
  const std::vector<ViewerHost>& hosts = state.hosts.get();
  const std::set<std::string>& open = state.open.get();
  const std::map<std::string, bool>& presence = state.presence.get();

  auto* head = new PanelRow(QStringLiteral("See and control another computer"));
  // The head is lit while at least one viewer window is open, whichever host it belongs to, even
  // one beyond the rows shown.
  head->setLight(open.empty() ? Vem::teal() : Vem::green(), !open.empty());
  head->setDetail(hosts.empty() ? QStringLiteral("A Mac or a Linux computer. Pair it once with its "
                                                 "code, then use it from the same network or "
                                                 "from anywhere.")
                                : QStringLiteral("From this computer, on the same network or from "
                                                 "anywhere."));
  head->setDetailColor(Vem::ink2());
  // The button stands out only while nothing is paired; after that it steps back to neutral.
  connect_ = new VemButton(QStringLiteral("Connect to a Computer…"),
                           hosts.empty() ? VemButton::Kind::primary : VemButton::Kind::neutral);
  connect_->setToolTip(QStringLiteral("Pair a new computer, or pick one nearby (Ctrl+K)"));
  connect(connect_, &QAbstractButton::clicked, this, [this] { viewer_.showConnect(); });
  head->setTrailing(connect_);
  rows_.push_back(head);
  addRow(head);

  // With shown_ at 4, six hosts give the head, four host rows and "2 more", six rows in all; four
  // hosts give five rows and no count.
  const std::size_t listed = std::min(hosts.size(), shown_);
  for (std::size_t i = 0; i < listed; ++i) {
    const ViewerHost& host = hosts[i];
    const bool isOpen = open.contains(host.id);
    const std::optional<bool> online = presenceOf(host.id, presence);
    auto* row = new PanelRow(hostTitle(host));
    // Open comes first, then online; offline and unknown share the unlit ink3 and differ only in
    // the detail line.
    row->setLight(isOpen ? Vem::green() : (online == true ? Vem::teal() : Vem::ink3()),
                  isOpen || online == true);
    row->setDetail(hostDetail(host, open, presence));
    row->setDetailColor(Vem::ink2());
    auto* button = new VemButton(isOpen ? QStringLiteral("Show") : QStringLiteral("Connect"));
    // The id is copied into the handler because `host` refers into the published list, which may
    // have changed by the time of the press.
    connect(button, &QAbstractButton::clicked, this,
            [this, id = host.id] { viewer_.open(id, true); });
    row->setTrailing(button);
    openButtons_.push_back(button);
    rows_.push_back(row);
    addRow(row);
  }
  // The test also guards the unsigned subtraction below, which would wrap round with fewer hosts
  // than shown_.
  if (hosts.size() > shown_) {
    auto* more = new PanelRow(QString::number(hosts.size() - shown_) + QStringLiteral(" more"));
    more->clearLight();
    more->setDetail(QStringLiteral("In Connect to a Computer…"));
    more->setDetailColor(Vem::ink2());
    rows_.push_back(more);
    addRow(more);
  }
  if (onRebuilt) onRebuilt();
}

}  // namespace tessaranth::ui
