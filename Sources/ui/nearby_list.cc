/*
 * Lists the computers found nearby that are not paired yet, and hands a pressed row to onPick.
 * rebuild() is bound to the found computers, the paired hosts and the browsing failure, and makes
 * the rows anew from their current values; setPicked() only restyles the rows that stand. The
 * picked id is kept across rebuilds, so a picked computer that drops out and returns shows as
 * picked again. restyle() relies on rows_, buttons_ and ids_ being filled in step.
 */
#include "ui/nearby_list.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/computer_row.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

namespace {

// The line for no unpaired computer among `nearby`.
QString noneListed(const std::vector<NearbyComputer>& nearby, bool browsingFailed) {
  // Tested before the browsing failure: two computers found and both paired give this line even
  // when browsing has failed since.
  if (!nearby.empty()) return QStringLiteral("Every computer nearby is paired.");
  // Nothing will turn up while browsing fails: the user hears so, and what still works.
  if (browsingFailed) {
    return QStringLiteral(
        "This computer can't look for computers on this network. Pair one with its pairing link "
        "or address below.");
  }
  return QStringLiteral("Looking for computers with Vembarlow on this network…");
}

}  // namespace

NearbyList::NearbyList(ViewerPort& viewer, QWidget* parent) : Panel(parent), viewer_(viewer) {
  empty_ = new QLabel;
  empty_->setTextFormat(Qt::PlainText);
  empty_->setWordWrap(true);
  empty_->setFont(vemFont(QStringLiteral("Inter"), 12.5));
  setTextColour(empty_, Vem::ink2());
  empty_->setContentsMargins(kTextMargin, kTextMargin, kTextMargin, kTextMargin);
  empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(empty_);

  // One generic handler takes all three value types and ignores what it is given, because the rows
  // depend on the three values together.
  const auto changed = [this](const auto&) { rebuild(); };
  ui::bind(viewer_.state().nearby, this, changed);
  ui::bind(viewer_.state().hosts, this, changed);
  ui::bind(viewer_.state().browsingFailed, this, changed);
}

std::vector<NearbyComputer> NearbyList::unpaired(const std::vector<NearbyComputer>& nearby,
                                                 const std::vector<ViewerHost>& hosts) {
  std::vector<NearbyComputer> result;
  for (const NearbyComputer& computer : nearby) {
    // Ids decide, not names: a, b and c nearby with b paired leave a and c. An id found twice is
    // listed twice.
    const bool paired = std::any_of(hosts.begin(), hosts.end(),
                                    [&](const ViewerHost& host) { return host.id == computer.id; });
    if (!paired) result.push_back(computer);
  }
  return result;
}

void NearbyList::setPicked(const std::optional<NearbyComputer>& picked) {
  std::optional<std::string> id;
  if (picked) id = picked->id;
  // Picking the same id again, or clearing when nothing is picked, changes no row.
  if (id == pickedId_) return;
  pickedId_ = std::move(id);
  restyle();
}

// isHidden() asks for the label's own flag, so the text is also reported while the window itself
// is not on screen.
QString NearbyList::emptyText() const { return empty_->isHidden() ? QString() : empty_->text(); }

void NearbyList::rebuild() {
  clearRows();
  rows_.clear();
  buttons_.clear();
  ids_.clear();

  const std::vector<NearbyComputer>& nearby = viewer_.state().nearby.get();
  const std::vector<NearbyComputer> listed = unpaired(nearby, viewer_.state().hosts.get());
  // The text is set only when it will show; otherwise the old one stays in the hidden label.
  if (listed.empty()) empty_->setText(noneListed(nearby, viewer_.state().browsingFailed.get()));
  empty_->setVisible(listed.empty());
  for (const NearbyComputer& computer : listed) {
    auto* row = new ComputerRow(QString::fromStdString(computer.name), computer.system);
    auto* button = new VemButton(QStringLiteral("Pair…"), VemButton::Kind::primary);
    // The row's own copy: the computer as it was listed.
    connect(button, &QAbstractButton::clicked, this, [this, computer] {
      if (onPick) onPick(computer);
    });
    row->addTrailing(button);
    rows_.push_back(row);
    buttons_.push_back(button);
    ids_.push_back(computer.id);
    addRow(row);
  }
  // New rows know nothing of the pick, so they are styled before onRebuilt lets others look at
  // them.
  restyle();
  if (onRebuilt) onRebuilt();
}

void NearbyList::restyle() {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // With nothing picked the optional equals no id, so every row gets the unpicked look.
    const bool picked = pickedId_ == ids_[i];
    rows_[i]->setLight(picked ? Vem::amber() : Vem::green(), true);
    buttons_[i]->setLabel(picked ? QStringLiteral("Picked") : QStringLiteral("Pair…"));
    buttons_[i]->setKind(picked ? VemButton::Kind::neutral : VemButton::Kind::primary);
  }
}

}  // namespace tessaranth::ui
