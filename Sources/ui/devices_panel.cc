/*
 * Turns the host's published devices and link into panel rows, and asks before a device is
 * forgotten. A change to either state discards the rows and makes them all again, then calls
 * onRebuilt so that a listener can fetch the new buttons. The device being asked about is copied
 * aside, apart from the rows, and reaches host_.forget only when the answer is yes.
 */
#include "ui/devices_panel.h"

#include <QMessageBox>
#include <QVBoxLayout>
#include <utility>

#include "ui/forget_confirmation.h"
#include "ui/panel_row.h"
#include "ui/plain_text.h"
#include "ui/plain_tool_tip.h"
#include "ui/published_binding.h"
#include "ui/quiet_button.h"
#include "ui/relative_phrase.h"
#include "ui/vem.h"

namespace tessaranth::ui {

namespace {

// A device with no kind, or with another kind, is not a computer and gets the other wording in
// forgetMessage.
bool isComputer(const PairedDevice& device) {
  return device.kind && (*device.kind == "mac" || *device.kind == "linux");
}

QString nameOf(const PairedDevice& device) {
  return plainLine(QString::fromStdString(device.name));
}

}  // namespace

DevicesPanel::DevicesPanel(HostUi& host, QWidget* parent) : Panel(parent), host_(host) {
  // The argument is ignored and generic because the two states have different types; rebuild()
  // reads both afresh.
  const auto changed = [this](const auto&) { rebuild(); };
  ui::bind(host_.state().devices, this, changed);
  ui::bind(host_.state().link, this, changed);
}

bool DevicesPanel::isLinked(const PairedDevice& device, const std::optional<HostLink>& link) {
  // Compares the names as stored, not the plainLine form that the rows show.
  return link && link->name == device.name;
}

QString DevicesPanel::title(const PairedDevice& device) {
  QString title = nameOf(device);
  // Comparing an empty optional with a string gives false, so a device without a kind keeps its
  // bare name.
  if (device.kind == "mac") title += QStringLiteral(" · Mac");
  if (device.kind == "linux") title += QStringLiteral(" · Linux");
  return title;
}

QString DevicesPanel::seen(const PairedDevice& device, WallTime now) {
  if (!device.lastSeen) return QStringLiteral("Paired");
  return QStringLiteral("Last linked ") + relativePhrase(*device.lastSeen, now);
}

QString DevicesPanel::forgetMessage(const PairedDevice& device) {
  return isComputer(device)
             ? QStringLiteral("It can't view this computer until it pairs again with a new code.")
             : QStringLiteral(
                   "It can't link to this computer until it pairs again with a new code.");
}

void DevicesPanel::rebuild() {
  clearRows();
  // These vectors point to the widgets just cleared, so both are emptied before the early return
  // below can leave old pointers in them.
  rows_.clear();
  forgetButtons_.clear();

  const std::vector<PairedDevice>& devices = host_.state().devices.get();
  const std::optional<HostLink>& link = host_.state().link.get();
  if (devices.empty()) {
    auto* row = new PanelRow(QStringLiteral("No phones or computers yet"));
    row->setDetail(QStringLiteral("Pair one with the code above."));
    rows_.push_back(row);
    addRow(row);
    if (onRebuilt) onRebuilt();
    return;
  }
  // Read once, so that the phrases in all rows are measured from the same moment.
  const WallTime now = host_.main().clock().wallNow();
  for (const PairedDevice& device : devices) {
    const bool linked = isLinked(device, link);
    auto* row = new PanelRow(title(device));
    row->setLight(linked ? Vem::green() : Vem::ink3(), linked);
    row->setDetail(linked ? QStringLiteral("Linked now") : seen(device, now));
    auto* forget = new QuietButton(QStringLiteral("Forget…"));
    forget->setToolTip(plainToolTip(QStringLiteral("This computer stops letting ") +
                                    nameOf(device) + QStringLiteral(" in; pair again to undo")));
    // The row's own copy: the device as it was when the button was made.
    connect(forget, &QAbstractButton::clicked, this, [this, device] { confirmForget(device); });
    row->setTrailing(forget);
    rows_.push_back(row);
    forgetButtons_.push_back(forget);
    addRow(row);
  }
  if (onRebuilt) onRebuilt();
}

void DevicesPanel::confirmForget(const PairedDevice& device) {
  // The QPointer turns null when the box is deleted, which allows the next question; until then
  // further clicks are ignored.
  if (confirmation_) return;
  forgetting_ = device;
  // Only "Forget" forgets, and only the device the question was asked for.
  confirmation_ = ForgetConfirmation::open(
      this, nameOf(device), [&device](const QString&) { return forgetMessage(device); },
      [this](bool forget) {
        // Takes the device out and clears the member in one step, for either answer. forgetting_
        // is thus already empty if host_.forget changes the list and rebuilds the rows.
        const std::optional<PairedDevice> asked = std::exchange(forgetting_, std::nullopt);
        if (asked && forget) host_.forget(*asked);
      });
}

}  // namespace tessaranth::ui
