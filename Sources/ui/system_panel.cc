/*
 * Builds the panel's five rows once and then keeps their lights, sentences and controls matched to
 * the host's published state. A click calls an operation of the host, and the control is set again
 * from what the host publishes. The bindings lead to refreshLid(), refreshRelay() and
 * refreshLogin(), which read the current values from the state and ignore the one they were
 * handed, so the order in which changes arrive does not matter. The two static detail functions
 * choose the sentences from plain values. Rows must exist before the bindings are made, since the
 * refreshes write to them.
 */
#include "ui/system_panel.h"

#include <QHBoxLayout>

#include "ui/host_ui.h"
#include "ui/panel_row.h"
#include "ui/permission_control.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "ui/vem_toggle.h"

namespace tessaranth::ui {

namespace {

// A switch that writes through `write` when the user flips it and then shows `published` again:
// whatever the host made of the request is what the switch shows.
void wire(VemToggle* toggle, Published<bool>& published, std::function<void(bool)> write) {
  // The toggle is also the connection's context, so the handler ends with it. `published` is held
  // by reference and must outlive the toggle. Setting the check state in code does not emit
  // clicked, so showing a value never writes it back.
  QObject::connect(toggle, &QAbstractButton::clicked, toggle,
                   [toggle, &published, write = std::move(write)](bool on) {
                     write(on);
                     // A click has already flipped the switch. If the host refuses to turn a
                     // setting on, the published value is still false and may announce no change,
                     // so the switch is put back here and not left to the binding.
                     toggle->setChecked(published.get());
                   });
  ui::bind(published, toggle, [toggle](bool value) { toggle->setChecked(value); });
}

}  // namespace

SystemPanel::SystemPanel(HostUi& host, QWidget* parent) : Panel(parent), host_(host) {
  HostState& state = host_.state();
  rows_[screenRecording] = PermissionControl::row(
      host_, Permission::screenRecording, QStringLiteral("Lets your phone see this screen."));
  rows_[accessibility] =
      PermissionControl::row(host_, Permission::accessibility,
                             QStringLiteral("Lets your phone move the pointer and type."));

  rows_[lidMode] = new PanelRow(QStringLiteral("Lid-closed mode"));
  // A row has one trailing widget, so the switch and the button share this container; refreshLid()
  // shows one of them at a time.
  auto* lidControl = new QWidget;
  auto* lidLayout = new QHBoxLayout(lidControl);
  lidLayout->setContentsMargins(0, 0, 0, 0);
  lidLayout->setSpacing(0);
  lidSwitch_ = new VemToggle(QStringLiteral("Lid-closed mode"));
  lidSetUp_ = new VemButton(QStringLiteral("Set up"), VemButton::Kind::primary);
  lidSetUp_->setToolTip(QStringLiteral("Uses the system's login manager; nothing to install"));
  lidLayout->addWidget(lidSwitch_, 0, Qt::AlignVCenter);
  lidLayout->addWidget(lidSetUp_, 0, Qt::AlignVCenter);
  rows_[lidMode]->setTrailing(lidControl);

  rows_[anywhere] = new PanelRow(QStringLiteral("Anywhere access"));
  relaySwitch_ = new VemToggle(QStringLiteral("Anywhere access"));
  rows_[anywhere]->setTrailing(relaySwitch_);

  rows_[openAtLogin] = new PanelRow(QStringLiteral("Open at login"));
  rows_[openAtLogin]->setDetail(QStringLiteral("Always ready, even after a restart."));
  loginSwitch_ = new VemToggle(QStringLiteral("Open at login"));
  rows_[openAtLogin]->setTrailing(loginSwitch_);

  // The enum's order is the order on screen. Each slot must be filled by now; five rows get four
  // dividers.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (i > 0) addDivider();
    addWidget(rows_[i]);
  }

  wire(lidSwitch_, state.lidModeEnabled, [this](bool on) { host_.setLidModeEnabled(on); });
  connect(lidSetUp_, &QAbstractButton::clicked, this, [this] { host_.installLidHelper(); });
  // Without a relay the switch stays off and cannot be turned on: it shows what the host does.
  connect(relaySwitch_, &QAbstractButton::clicked, relaySwitch_, [this](bool on) {
    if (host_.state().relaySetUp.get()) host_.setRelayEnabled(on);
    // This runs even when nothing was written: without a relay the click has flipped the switch,
    // and the refresh turns it off again.
    refreshRelay();
  });
  // Launch at login is the system's to say: the switch asks, then shows what was published.
  wire(loginSwitch_, state.launchAtLogin, [this](bool on) { host_.setLaunchAtLogin(on); });

  // The row's sentence depends on several values together, so a change to one of them recomputes
  // the whole row.
  const auto lid = [this](bool) { refreshLid(); };
  ui::bind(state.lidHelperInstalled, this, lid);
  ui::bind(state.lidModeEnabled, this, lid);
  ui::bind(state.lidClosed, this, lid);
  ui::bind(state.onACPower, this, lid);
  ui::bind(state.lidUnavailable, this, [this](const auto&) { refreshLid(); });
  ui::bind(state.relayEnabled, this, [this](bool) { refreshRelay(); });
  ui::bind(state.relaySetUp, this, [this](bool) { refreshRelay(); });
  ui::bind(state.relayState, this, [this](const RelayClient::State&) { refreshRelay(); });
  ui::bind(state.launchAtLogin, this, [this](bool) { refreshLogin(); });

  const std::vector<QWidget*> chain = focusChain();
  // Each call places the second widget after the first, so the pairs must run from front to back.
  // The controls are in their rows by now and share one window.
  for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

QString SystemPanel::lidDetail(bool helperInstalled, bool lidModeEnabled, bool lidClosed,
                               bool onACPower, const std::optional<std::string>& unavailable) {
  // The reason counts only while the helper is missing; once it is installed, an old reason is
  // passed over.
  if (!helperInstalled && unavailable) {
    return QStringLiteral("Not available: ") + QString::fromStdString(*unavailable) +
           QLatin1Char('.');
  }
  if (!helperInstalled) return QStringLiteral("Keep working with the lid closed.");
  if (!lidModeEnabled) return QStringLiteral("Off: this computer sleeps when its lid closes.");
  // Tested before power: with the mode on, a closed lid gives this sentence on battery too. With
  // the lid open, power decides between the last two.
  if (lidClosed) return QStringLiteral("Lid closed: streaming a virtual display.");
  if (onACPower) return QStringLiteral("Stays awake on power, lid open or closed.");
  return QStringLiteral("On battery: stays awake while linked.");
}

QString SystemPanel::anywhereDetail(bool relaySetUp, bool relayEnabled,
                                    const RelayClient::State& state) {
  if (!relaySetUp) {
    return QStringLiteral(
        "No relay is set up: your phone reaches this computer on the same network (or a VPN).");
  }
  if (!relayEnabled) {
    return QStringLiteral("Off: your phone reaches this computer on the same network (or a VPN).");
  }
  switch (state.kind) {
    // The switch is on at this point, so a client that still reports off is shown as about to
    // connect.
    case RelayClient::State::Kind::off:
    case RelayClient::State::Kind::connecting:
      return QStringLiteral("Connecting\u2026");
    case RelayClient::State::Kind::ready:
      return QStringLiteral("Ready: your phone can reach this computer from anywhere.");
    case RelayClient::State::Kind::failed:
      // The sentence adds the full stop itself: a message "Timed out" reads "Timed out.
      // Retrying…".
      return QString::fromStdString(state.message) + QStringLiteral(". Retrying\u2026");
  }
  return {};
}

void SystemPanel::refreshLid() {
  const HostState& state = host_.state();
  const bool installed = state.lidHelperInstalled.get();
  const bool enabled = state.lidModeEnabled.get();
  PanelRow& row = *rows_[lidMode];
  // Three cases: not installed gives amber with the flag set, installed and enabled gives green
  // with it set, installed but disabled gives amber with it clear.
  row.setLight(installed && enabled ? Vem::green() : Vem::amber(), !installed || enabled);
  row.setDetail(lidDetail(installed, enabled, state.lidClosed.get(), state.onACPower.get(),
                          state.lidUnavailable.get()));
  lidSwitch_->setVisible(installed);
  lidSwitch_->setToolTip(enabled ? QStringLiteral("On") : QStringLiteral("Off"));
  lidSetUp_->setVisible(!installed);
  // Swapping the switch for the button changes the container's width, so the layout must ask for
  // its size again.
  row.trailing()->updateGeometry();
  // The detail wraps anew beside the switch or the button: the row paints again.
  row.update();
}

void SystemPanel::refreshRelay() {
  const HostState& state = host_.state();
  const bool setUp = state.relaySetUp.get();
  const bool enabled = state.relayEnabled.get();
  const RelayClient::State& relay = state.relayState.get();
  PanelRow& row = *rows_[anywhere];
  row.setLight(relay.kind == RelayClient::State::Kind::ready ? Vem::green() : Vem::amber(),
               setUp && enabled);
  row.setDetail(anywhereDetail(setUp, enabled, relay));
  // An enabled setting without a relay still shows as off, and the next line keeps it from being
  // clicked.
  relaySwitch_->setChecked(setUp && enabled);
  relaySwitch_->setEnabled(setUp);
}

void SystemPanel::refreshLogin() {
  const bool on = host_.state().launchAtLogin.get();
  // Just the light: the switch itself follows the same value through wire().
  rows_[openAtLogin]->setLight(on ? Vem::green() : Vem::amber(), on);
}

std::vector<QWidget*> SystemPanel::focusChain() const {
  std::vector<QWidget*> chain;
  for (RowIndex index : {screenRecording, accessibility}) {
    // A row whose trailing widget is not a PermissionControl is left out of the chain.
    if (auto* control = dynamic_cast<PermissionControl*>(rows_[index]->trailing())) {
      chain.push_back(&control->allowButton());
    }
  }
  chain.insert(chain.end(), {lidSwitch_, lidSetUp_, relaySwitch_, loginSwitch_});
  return chain;
}

}  // namespace tessaranth::ui
