/*
 * Turns six published values into the texts, light and buttons of a single row. Each binding leads
 * to refresh(), which reads all the values again, picks a name with phoneName() and applies what
 * led() and buttons() derive from the state. It also stores an action per button, and press()
 * looks that up at the click, so the connections stay fixed while the roles change. The row and
 * both buttons must exist before the bindings are made, because refresh() uses them without a
 * check.
 */
#include "ui/phone_screen_panel.h"

#include <QHBoxLayout>
#include <algorithm>
#include <cctype>

#include "ui/host_ui.h"
#include "ui/panel_row.h"
#include "ui/plain_tool_tip.h"
#include "ui/published_binding.h"
#include "ui/vem.h"

namespace tessaranth::ui {

namespace {

using Kind = PhoneScreen::Kind;

// A device without a kind counts as a phone, and so does an unknown kind: only the exact
// lower-case values "mac" and "linux" are ruled out.
bool isPhone(const PairedDevice& device) {
  return !device.kind || (*device.kind != "mac" && *device.kind != "linux");
}

// The lambda takes `unsigned char` because std::tolower is undefined for negative values, which
// bytes above 127 can be in a plain `char`.
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

QString fromStd(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

PhoneScreenPanel::PhoneScreenPanel(HostUi& host, QWidget* parent) : Panel(parent), host_(host) {
  row_ = new PanelRow;
  auto* trailing = new QWidget;
  auto* layout = new QHBoxLayout(trailing);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  for (int i = 0; i < 2; ++i) {
    buttons_[i] = new VemButton;
    layout->addWidget(buttons_[i], 0, Qt::AlignVCenter);
    connect(buttons_[i], &QAbstractButton::clicked, this, [this, i] { press(i); });
  }
  // setTabOrder() needs both widgets in the same window; the layout has already made them children
  // of `trailing`.
  setTabOrder(buttons_[0], buttons_[1]);
  row_->setTrailing(trailing);
  addWidget(row_);

  HostState& state = host_.state();
  // The generic parameter lets one lambda serve values of different types; the value itself is
  // ignored.
  const auto changed = [this](const auto&) { refresh(); };
  ui::bind(host_.phoneScreen(), this, changed);
  ui::bind(host_.phoneControl(), this, changed);
  ui::bind(state.phoneStartsItself, this, changed);
  ui::bind(state.link, this, changed);
  ui::bind(state.devices, this, changed);
  ui::bind(state.standbyIds, this, changed);
}

std::optional<PairedDevice> PhoneScreenPanel::standbyPhone(
    const std::vector<PairedDevice>& devices, const std::set<std::string>& standbyIds) {
  // A phone never linked competes with its pairing date: one paired on 3 March loses to one paired
  // in January but last seen on 5 March.
  std::optional<PairedDevice> best;
  for (const PairedDevice& device : devices) {
    // Only the device's id is lower-cased, so the set must hold lower-case ids: "AB12" in the list
    // matches "ab12" in the set, but an "AB12" in the set matches nothing.
    if (!isPhone(device) || !standbyIds.count(lowered(device.id))) continue;
    // Only a later date replaces the one found: on equal dates the earlier in the list wins.
    if (!best ||
        device.lastSeen.value_or(device.pairedAt) > best->lastSeen.value_or(best->pairedAt)) {
      best = device;
    }
  }
  return best;
}

std::string PhoneScreenPanel::phoneName(const std::optional<HostLink>& link,
                                        const std::vector<PairedDevice>& devices,
                                        const std::set<std::string>& standbyIds) {
  // A linked computer does not lend its name: the search then goes on among the paired phones.
  if (link && !link->computer) return link->name;
  if (auto standing = standbyPhone(devices, standbyIds)) return standing->name;
  // Takes the first phone in list order without comparing dates, so the order of `devices`
  // decides.
  const auto phone = std::find_if(devices.begin(), devices.end(), isPhone);
  if (phone != devices.end()) return phone->name;
  return "your phone";
}

QColor PhoneScreenPanel::led(const PhoneScreen& screen) {
  switch (screen.kind()) {
    case Kind::notLinked:
    case Kind::unsupported:
      return Vem::ink3();
    case Kind::reachable:
    case Kind::ready:
      return Vem::teal();
    case Kind::reaching:
    case Kind::connecting:
    case Kind::requesting:
    case Kind::asking:
      return Vem::amber();
    case Kind::sharing:
      return Vem::green();
    case Kind::ended:
      // An end by refusal or error shows red; every other reason stays amber.
      return screen.reason() == PhoneScreen::Reason::denied ||
                     screen.reason() == PhoneScreen::Reason::error
                 ? Vem::red()
                 : Vem::amber();
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case; this return
  // covers a value outside the enum.
  return Vem::ink3();
}

// Returns at most two entries, since refresh() has two buttons to fill and would ignore a third.
std::vector<PhoneScreenPanel::Button> PhoneScreenPanel::buttons(const PhoneScreen& screen,
                                                                const std::string& phoneName) {
  using ButtonKind = VemButton::Kind;
  switch (screen.kind()) {
    // Nothing can be asked for in these states: the button keeps its place but is disabled and
    // carries no action.
    case Kind::notLinked:
    case Kind::connecting:
    case Kind::unsupported:
      return {{QStringLiteral("Show my phone"), ButtonKind::neutral, false, Action::none, {}}};
    case Kind::reachable:
    case Kind::ready:
    case Kind::ended:
      return {{fromStd(screen.askTitle()), ButtonKind::primary, true, Action::show,
               QStringLiteral("Asks ") + QString::fromStdString(phoneName) +
                   QStringLiteral(" to show its screen here. Android asks you to allow it every "
                                  "time.")}};
    case Kind::reaching:
    case Kind::requesting:
    case Kind::asking:
      return {{QStringLiteral("Cancel"), ButtonKind::neutral, true, Action::stop, {}},
              {QStringLiteral("Show window"), ButtonKind::neutral, true, Action::show, {}}};
    case Kind::sharing:
      return {{QStringLiteral("Stop"), ButtonKind::neutral, true, Action::stop,
               QStringLiteral("Stops sharing. The window stays, with Show phone again.")},
              {QStringLiteral("Show window"), ButtonKind::primary, true, Action::show, {}}};
  }
  return {};
}

void PhoneScreenPanel::refresh() {
  const HostState& state = host_.state();
  const PhoneScreen& screen = host_.phoneScreen().get();
  const std::string name = phoneName(state.link.get(), state.devices.get(), state.standbyIds.get());
  // `notLinked` and `unsupported` share a colour, but only `notLinked` is dark.
  row_->setLight(led(screen), screen.kind() != Kind::notLinked);
  row_->setTitle(QString::fromStdString(screen.title(name)));
  row_->setDetail(
      fromStd(screen.detail(name, host_.phoneControl().get(), state.phoneStartsItself.get())));
  row_->setDetailColor(Vem::ink2());

  const std::vector<Button> wanted = buttons(screen, name);
  // Visits both buttons even when one is wanted. Going from sharing to ready, the list shrinks
  // from two to one, so the second button is hidden and its old `show` action is cleared.
  for (std::size_t i = 0; i < 2; ++i) {
    VemButton& button = *buttons_[i];
    if (i >= wanted.size()) {
      button.hide();
      actions_[i] = Action::none;
      continue;
    }
    button.setLabel(wanted[i].title);
    button.setKind(wanted[i].kind);
    button.setEnabled(wanted[i].enabled);
    button.setToolTip(plainToolTip(wanted[i].toolTip));
    actions_[i] = wanted[i].action;
    button.show();
  }
  // New labels or a hidden button change the width the trailing widget asks for, so its size has
  // to be measured again.
  row_->trailing()->updateGeometry();
  // The texts wrap anew beside buttons of other widths: the row paints again.
  row_->update();
}

void PhoneScreenPanel::press(int index) {
  switch (actions_[index]) {
    case Action::show:
      host_.showPhone();
      break;
    case Action::stop:
      host_.stopPhone();
      break;
    case Action::none:
      break;
  }
}

}  // namespace tessaranth::ui
