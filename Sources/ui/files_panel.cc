/*
 * Shows the host's published state as a head row, a note and a list of transfer rows. Each binding
 * calls refresh methods that read the current state again instead of using the value they are
 * handed, so they can be repeated safely. refreshRows updates existing rows in place and rebuilds
 * the layout and Tab order only when the sequence of ids changes. The buttons just call the host;
 * the list changes when the host publishes new transfers.
 */
#include "ui/files_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "ui/host_ui.h"
#include "ui/panel_divider.h"
#include "ui/panel_row.h"
#include "ui/plain_text.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

FilesPanel::FilesPanel(HostUi& host, QWidget* parent) : Panel(parent), host_(host) {
  head_ = new PanelRow;
  auto* buttons = new QWidget;
  auto* buttonRow = new QHBoxLayout(buttons);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->setSpacing(8);
  clear_ = new VemButton(QStringLiteral("Clear"));
  clear_->setToolTip(QStringLiteral("Clears finished and failed transfers from this list"));
  buttonRow->addWidget(clear_, 0, Qt::AlignVCenter);
  choose_ = new VemButton(QStringLiteral("Choose\u2026"), VemButton::Kind::primary);
  choose_->setToolTip(QStringLiteral("Pick files to send (Ctrl+S)"));
  buttonRow->addWidget(choose_, 0, Qt::AlignVCenter);
  head_->setTrailing(buttons);
  addWidget(head_);

  note_ = new QLabel;
  note_->setTextFormat(Qt::PlainText);
  note_->setWordWrap(true);
  note_->setFont(vemFont(QStringLiteral("Inter"), 11.5));
  QPalette palette = note_->palette();
  palette.setColor(QPalette::WindowText, Vem::amber());
  note_->setPalette(palette);
  note_->setContentsMargins(kNoteLeading, 0, kNoteTrailing, kNoteBottom);
  note_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  note_->hide();
  addWidget(note_);

  connect(clear_, &QAbstractButton::clicked, this, [this] { host_.clearFinished(); });
  connect(choose_, &QAbstractButton::clicked, this, [this] { host_.chooseFilesToSend(); });

  HostState& state = host_.state();
  // The link and the paired devices together decide the recipient, which the head words and each
  // row's context both use, so a change of either refreshes both.
  ui::bind(state.link, this, [this](const auto&) {
    refreshHead();
    refreshRows();
  });
  ui::bind(state.devices, this, [this](const auto&) {
    refreshHead();
    refreshRows();
  });
  ui::bind(state.phoneTakesFiles, this, [this](const auto&) { refreshRows(); });
  ui::bind(state.filesNote, this, [this](const auto&) { refreshNote(); });
  // The head is refreshed as well because "Clear" depends on whether a transfer has finished.
  ui::bind(state.transfers, this, [this](const auto&) {
    refreshHead();
    refreshRows();
  });
}

// Only a computer is named in the title; a linked phone's name appears in detail() instead.
QString FilesPanel::title(const FileRecipient& to) {
  using Kind = FileRecipient::Kind;
  switch (to.kind) {
    case Kind::computer:
      return QStringLiteral("Send to ") + QString::fromStdString(to.name);
    case Kind::phone:
    case Kind::nextPhone:
      return QStringLiteral("Send to phone");
    case Kind::nextDevice:
      return QStringLiteral("Send to a device");
  }
  return {};
}

QString FilesPanel::detail(const FileRecipient& to) {
  using Kind = FileRecipient::Kind;
  const QString name = QString::fromStdString(to.name);
  switch (to.kind) {
    case Kind::computer:
      return QStringLiteral("Drop files on this window. They go to ") + name +
             QStringLiteral("'s Downloads \u203A Vembarlow.");
    case Kind::phone:
      return QStringLiteral(
                 "Drop files on this window. They land in Downloads \u203A Vembarlow on ") +
             name + QStringLiteral(".");
    case Kind::nextPhone:
      return QStringLiteral("Drop files here. They go to your phone the next time it links.");
    case Kind::nextDevice:
      return QStringLiteral("Drop files here. They go to the first device that links.");
  }
  return {};
}

void FilesPanel::refreshHead() {
  const std::optional<HostLink>& link = host_.state().link.get();
  head_->setLight(link ? Vem::green() : Vem::amber(), link.has_value());
  const FileRecipient to = FileRecipient::of(link, host_.state().devices.get());
  head_->setTitle(title(to));
  head_->setDetail(detail(to));
  const auto& transfers = host_.state().transfers.get();
  // An empty list gives false, which hides "Clear".
  const bool finished = std::any_of(transfers.begin(), transfers.end(),
                                    [](const FileItem& item) { return item.state.finished(); });
  // isVisibleTo asks whether the button would show if the panel did. isVisible would be false for
  // as long as the panel itself is hidden, and the comparison would go wrong.
  if (finished != clear_->isVisibleTo(this)) {
    clear_->setVisible(finished);
    // The detail wraps anew beside the wider or narrower buttons: the row paints again.
    head_->update();
  }
}

void FilesPanel::refreshNote() {
  const std::optional<std::string>& note = host_.state().filesNote.get();
  note_->setText(note ? plainParagraphs(QString::fromStdString(*note)) : QString());
  // A hidden label takes no room in the layout, so without a note the rows follow the head
  // directly.
  note_->setVisible(note.has_value());
}

TransferRow::Context FilesPanel::context() const {
  const HostState& state = host_.state();
  TransferRow::Context context;
  context.to = FileRecipient::of(state.link.get(), state.devices.get());
  context.phoneTakesFiles = state.phoneTakesFiles.get();
  return context;
}

// Between calls rows_ holds exactly the ids in order_. Going from a, b to b, c updates b in place,
// creates c, drops a, then lays out b and c. A new id always makes the order differ, so a created
// row never misses the layout step below.
void FilesPanel::refreshRows() {
  const std::vector<FileItem>& items = host_.state().transfers.get();
  const TransferRow::Context now = context();
  std::vector<std::string> order;
  std::set<std::string> seen;
  for (const FileItem& item : items) {
    // The list's identity is the id: a repeated id keeps its first row.
    if (!seen.insert(item.id).second) continue;
    order.push_back(item.id);
    auto found = rows_.find(item.id);
    if (found == rows_.end()) {
      // A new row gets its item and context here but joins the layout only in the last loop.
      rows_.emplace(item.id, Row{new PanelDivider(this), new TransferRow(host_, item, now, this)});
    } else {
      found->second.row->setContext(now);
      found->second.row->setItem(item);
    }
  }
  // The usual end for a progress update: the same ids in the same order, with the rows already
  // brought up to date above.
  if (order == order_) return;

  for (auto it = rows_.begin(); it != rows_.end();) {
    if (seen.count(it->first)) {
      ++it;
      continue;
    }
    for (QWidget* widget : {it->second.divider, static_cast<QWidget*>(it->second.row)}) {
      contentLayout()->removeWidget(widget);
      widget->hide();
      // Deletion waits for the event loop, so a row is not destroyed in the middle of one of its
      // own signals. It is hidden at once so that it does not linger on screen until then.
      widget->deleteLater();
    }
    // erase returns the next iterator; the erased one must not be advanced.
    it = rows_.erase(it);
  }
  // Head and note come first; the rows follow in the published order.
  for (const std::string& id : order) {
    const Row& row = rows_.at(id);
    contentLayout()->removeWidget(row.divider);
    contentLayout()->removeWidget(row.row);
  }
  // addWidget appends, so every row is taken out before the first goes back in. Adding them in
  // turn then gives the published order, as when a, b becomes b, a.
  for (const std::string& id : order) {
    const Row& row = rows_.at(id);
    contentLayout()->addWidget(row.divider);
    contentLayout()->addWidget(row.row);
    row.divider->show();
    row.row->show();
  }
  // Set before orderFocus(), which walks the rows through order_. The callback comes last so that
  // it finds the new rows and their Tab order complete.
  order_ = std::move(order);
  orderFocus();
  if (onRowsChanged) onRowsChanged();
}

std::vector<TransferRow*> FilesPanel::rows() const {
  std::vector<TransferRow*> result;
  for (const std::string& id : order_) result.push_back(rows_.at(id).row);
  return result;
}

std::vector<QWidget*> FilesPanel::focusChain() const {
  std::vector<QWidget*> chain{clear_, choose_};
  for (TransferRow* row : rows()) {
    // A row's buttons are chained whether or not they show, so one that appears later already has
    // its place.
    chain.push_back(&row->cancelButton());
    chain.push_back(&row->showButton());
  }
  return chain;
}

void FilesPanel::orderFocus() {
  const std::vector<QWidget*> chain = focusChain();
  // Links neighbours pair by pair: with one row, clear to choose, choose to cancel, cancel to
  // show. With no rows only the first pair is set.
  for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace tessaranth::ui
