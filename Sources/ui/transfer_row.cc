/*
 * Shows one file transfer as a row: an arrow for the direction, the name, a status sentence, and a
 * meter or button as the state asks. setItem() and setContext() store new values and call
 * refresh(), which sets the child widgets and asks for a repaint. The layout places just those
 * children; the row paints the texts itself, and lines() works out where they fit beside the
 * children shown. Painting, the name's tool tip and shownName() all use lines(), so they agree on
 * the geometry. Cancel and Show go to the host.
 */
#include "ui/transfer_row.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "ui/file_byte_count.h"
#include "ui/host_ui.h"
#include "ui/plain_text.h"
#include "ui/plain_tool_tip.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth::ui {

namespace {

using Case = FileItem::State::Case;

// The states in which the transfer can still be cancelled; refresh() shows the Cancel button by
// this.
bool running(const FileItem::State& state) {
  return state.kind == Case::waiting || state.kind == Case::sending || state.kind == Case::saving;
}

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The texts and where they stand, for the row's current width.
struct TransferRow::Lines {
  QRectF arrow;  // the slot; the arrow is centred in it on the name's baseline
  qreal nameBaseline = 0;
  QRectF name;
  QString shownName;
  qreal statusBaseline = 0;
  QString shownStatus;
};

TransferRow::TransferRow(HostUi& host, FileItem item, Context context, QWidget* parent)
    : QWidget(parent), host_(host), item_(std::move(item)), context_(std::move(context)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kSideMargin, kVerticalMargin, kSideMargin, kVerticalMargin);
  layout->setSpacing(static_cast<int>(kSpacing));
  // The stretch pushes the controls to the right edge. lines() later reads their positions to
  // learn where the text must end.
  layout->addStretch(1);  // the text, which the row paints itself

  meter_ = new SegmentBar(0, kMeterSegments, Vem::amber());
  meter_->setFixedWidth(kMeterWidth);
  layout->addWidget(meter_, 0, Qt::AlignVCenter);
  // Both buttons exist for the row's life, shown as the state asks, so that their place in the
  // keyboard order stays put.
  cancel_ = new VemButton(QStringLiteral("Cancel"));
  layout->addWidget(cancel_, 0, Qt::AlignVCenter);
  show_ = new VemButton(QStringLiteral("Show"));
  show_->setToolTip(QStringLiteral("Shows it in the file manager"));
  layout->addWidget(show_, 0, Qt::AlignVCenter);
  setTabOrder(cancel_, show_);

  // The id is read at the click, so after setItem() the button cancels the item the row shows
  // then.
  connect(cancel_, &QAbstractButton::clicked, this, [this] { host_.cancel(item_.id); });
  connect(show_, &QAbstractButton::clicked, this, [this] { showSavedFile(); });
  refresh();
}

void TransferRow::setItem(const FileItem& item) {
  if (item == item_) return;
  item_ = item;
  refresh();
}

void TransferRow::setContext(const Context& context) {
  // The status sentence depends on the link as well as on the file, so a new context needs a
  // refresh even when the item stays the same.
  if (context == context_) return;
  context_ = context;
  refresh();
}

QFont TransferRow::arrowFont() {
  return vemFont(QStringLiteral("IBM Plex Mono"), 13, QFont::Medium);
}

QFont TransferRow::nameFont() { return vemFont(QStringLiteral("Inter"), 13, QFont::Medium); }

QFont TransferRow::statusFont() { return vemFont(QStringLiteral("Inter"), 11.5, QFont::Normal); }

double TransferRow::progress(const FileItem& item) {
  // An empty file would divide by zero and counts as no progress. Otherwise 30 of 120 gives 0.25,
  // and a count beyond the size, such as 130 of 120, is held at 1.
  if (item.size == 0) return 0;
  return std::min(1.0, static_cast<double>(item.done) / static_cast<double>(item.size));
}

QColor TransferRow::arrowColor(const FileItem::State& state) {
  switch (state.kind) {
    case Case::waiting:
    case Case::sending:
    case Case::saving:
      return Vem::amber();
    case Case::done:
      return Vem::green();
    case Case::cancelled:
    case Case::failed:
      return Vem::ink3();
  }
  return Vem::ink3();
}

QString TransferRow::status(const FileItem& item, const Context& context) {
  const QString progressText =
      fromStd(fileByteCount(item.done) + " of " + fileByteCount(item.size));
  const std::string& link = context.to.name;  // empty while nothing is linked
  switch (item.state.kind) {
    case Case::waiting:
      // Where the centre has moved on, the file says why it waits: its device did not answer,
      // or another device's turn comes first.
      if (!item.to.empty() && item.unanswered) {
        return QStringLiteral("Waiting for ") + fromStd(item.to) + QStringLiteral(" to answer");
      }
      // Not reached when the device did not answer: that reason comes first. A file for A behind
      // one for B reads "Waiting for A · after B".
      if (!item.to.empty() && !item.after.empty()) {
        return QStringLiteral("Waiting for ") + fromStd(item.to) +
               QStringLiteral(" \u00B7 after ") + fromStd(item.after);
      }
      // A file for a device says which; only while that device is the live link does the
      // link's own hint stand in.
      if (!item.to.empty() && (link != item.to || context.phoneTakesFiles != false)) {
        return QStringLiteral("Waiting for ") + fromStd(item.to);
      }
      // A file that names its device gets here only when that device is the live link and
      // phoneTakesFiles is false, so it shows the hint to update. A file without a device takes
      // its sentence from the context: who is linked, or who would be next.
      switch (context.to.kind) {
        case FileRecipient::Kind::nextPhone:
          return QStringLiteral("Sends when your phone links");
        case FileRecipient::Kind::nextDevice:
          return QStringLiteral("Sends to the first device that links");
        case FileRecipient::Kind::phone:
          return context.phoneTakesFiles == false
                     ? QStringLiteral("Update Vembarlow on the phone to receive files")
                     : QStringLiteral("Waiting for the phone");
        case FileRecipient::Kind::computer:
          return context.phoneTakesFiles == false
                     ? QStringLiteral("Update Vembarlow on ") + fromStd(link) +
                           QStringLiteral(" to receive files")
                     : QStringLiteral("Waiting for ") + fromStd(link);
      }
      return {};
    case Case::sending:
      return (item.toPhone ? QStringLiteral("Sending \u00B7 ")
                           : QStringLiteral("Receiving \u00B7 ")) +
             progressText;
    case Case::saving: {
      // An incoming file is checked on this computer, so no device is named.
      if (!item.toPhone) return QStringLiteral("Checking\u2026");
      // The live phone is "the phone"; any other device is named.
      const std::string& device = item.to.empty() ? link : item.to;
      // Neither the file nor the context names a device, so the sentence does without one.
      if (device.empty()) return QStringLiteral("Checking\u2026");
      // With phone A linked, a file for A or for no named device reads "Checking on the phone…",
      // while one for B reads "Checking on B…".
      if (context.to.kind == FileRecipient::Kind::phone && device == link) {
        return QStringLiteral("Checking on the phone\u2026");
      }
      return QStringLiteral("Checking on ") + fromStd(device) + QStringLiteral("\u2026");
    }
    case Case::done:
      if (item.toPhone) {
        // The file's own device comes first, because the link may have changed since; then the
        // live link, then a general wording.
        const QString where = !item.to.empty()      ? fromStd(item.to)
                              : context.to.linked() ? fromStd(link)
                                                    : QStringLiteral("your phone");
        return QStringLiteral("On ") + where + QStringLiteral(" \u00B7 Downloads \u203A Vembarlow");
      }
      return QStringLiteral("Saved in Downloads \u203A Vembarlow");
    case Case::cancelled:
      return QStringLiteral("Cancelled");
    case Case::failed:
      return fromStd(item.state.text);
  }
  return {};
}

QColor TransferRow::statusColor() const {
  return item_.state.kind == Case::failed ? Vem::red() : Vem::ink2();
}

void TransferRow::refresh() {
  const bool sending = item_.state.kind == Case::sending;
  meter_->setValue(progress(item_));
  meter_->setVisible(sending);
  cancel_->setVisible(running(item_.state));
  // Show needs both: a finished state alone does not mean that a saved file exists to point to.
  show_->setVisible(item_.state.finished() && item_.savedURL.has_value());
  // The name and the status are painted and not held by labels, so assistive tools learn them from
  // this text.
  setAccessibleName(plainLine(fromStd(item_.name)) + QStringLiteral(", ") + plainLine(status()));
  update();
}

void TransferRow::showSavedFile() {
  if (!item_.savedURL) return;
  std::error_code error;
  // The file may have been moved or deleted since it was saved. The overload with an error code
  // does not throw; on an error it returns false, and the file is treated as gone.
  if (!std::filesystem::exists(*item_.savedURL, error)) {
    Log::info("files: not showing " + printable(item_.name) +
              ": it is no longer where it was saved");
    return;
  }
  host_.reveal(*item_.savedURL);
}

TransferRow::Lines TransferRow::lines() const {
  Lines lines;
  const QFontMetricsF arrowMetrics(arrowFont());
  const QFontMetricsF nameMetrics(nameFont());
  const QFontMetricsF statusMetrics(statusFont());

  // The text ends kSpacing before the leftmost control shown: with the meter at x = 200 and Cancel
  // at 260, 200 counts. isHidden() is asked, not isVisible(), which would be false for each
  // control while the window itself is not on screen.
  qreal textRight = width() - kSideMargin;
  for (const QWidget* action :
       {static_cast<const QWidget*>(meter_), static_cast<const QWidget*>(cancel_),
        static_cast<const QWidget*>(show_)}) {
    if (!action->isHidden()) textRight = std::min<qreal>(textRight, action->x() - kSpacing);
  }
  const qreal textLeft = kSideMargin + kArrowSlot + kSpacing;
  // In a very narrow row the controls can start left of the text; the width then stops at zero.
  const qreal textWidth = std::max<qreal>(textRight - textLeft, 0);

  // The arrow and the name share the first baseline; the block is centred in the row.
  const qreal ascent = std::max(arrowMetrics.ascent(), nameMetrics.ascent());
  // The font with the smaller ascent moves down so that the baselines meet: with ascents of 14 for
  // the arrow and 12 for the name, the name starts at 2 and its baseline is 2 + 12 = 14.
  const qreal nameTop = ascent - nameMetrics.ascent();
  const qreal statusTop = nameTop + nameMetrics.height() + kTextSpacing;
  // The arrow's font may reach lower than both text lines, so the taller of the two sets the
  // block's height.
  const qreal blockHeight = std::max(statusTop + statusMetrics.height(),
                                     ascent - arrowMetrics.ascent() + arrowMetrics.height());
  const qreal top = (height() - blockHeight) / 2;

  lines.nameBaseline = top + ascent;
  lines.arrow =
      QRectF(kSideMargin, top + ascent - arrowMetrics.ascent(), kArrowSlot, arrowMetrics.height());
  // Cutting in the middle keeps the start of the name and its extension readable; the status below
  // is cut at its end.
  lines.shownName =
      nameMetrics.elidedText(plainLine(fromStd(item_.name)), Qt::ElideMiddle, textWidth);
  lines.name = QRectF(textLeft, top + nameTop, textWidth, nameMetrics.height());
  lines.statusBaseline = top + statusTop + statusMetrics.ascent();
  lines.shownStatus = statusMetrics.elidedText(plainLine(status()), Qt::ElideRight, textWidth);
  return lines;
}

// Computed anew on each call, so the answer fits the current width and controls without a cache to
// invalidate.
QString TransferRow::shownName() const { return lines().shownName; }

QRectF TransferRow::nameRect() const { return lines().name; }

QString TransferRow::nameToolTip() const { return plainToolTip(plainLine(fromStd(item_.name))); }

QSize TransferRow::sizeHint() const {
  const QFontMetricsF nameMetrics(nameFont());
  const QFontMetricsF statusMetrics(statusFont());
  const qreal text = nameMetrics.height() + kTextSpacing + statusMetrics.height();
  qreal actions = 0;
  qreal actionHeight = 0;
  for (const QWidget* action :
       {static_cast<const QWidget*>(meter_), static_cast<const QWidget*>(cancel_),
        static_cast<const QWidget*>(show_)}) {
    if (action->isHidden()) continue;
    // Each control shown adds its own width and one gap, matching the spacing the layout puts
    // before it.
    actions += kSpacing + action->sizeHint().width();
    actionHeight = std::max<qreal>(actionHeight, action->sizeHint().height());
  }
  // Asks for room for the whole name, uncut. The status does not count, so a longer one may be
  // elided even at this width.
  const qreal width = 2 * kSideMargin + kArrowSlot + kSpacing +
                      nameMetrics.horizontalAdvance(plainLine(fromStd(item_.name))) + actions;
  return QSize(static_cast<int>(std::ceil(width)),
               static_cast<int>(std::ceil(std::max(text, actionHeight) + 2 * kVerticalMargin)));
}

QSize TransferRow::minimumSizeHint() const {
  // Leaves out the name and the controls, so a narrow window can squeeze the row and the name
  // elides; the height stays the full one.
  return QSize(static_cast<int>(2 * kSideMargin + kArrowSlot + kSpacing), sizeHint().height());
}

bool TransferRow::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The painted name is no widget with a tool tip of its own, so the row tests the pointer
    // against its rectangle. Passing that rectangle on makes the tip vanish when the pointer
    // leaves the name.
    if (nameRect().contains(help->pos())) {
      QToolTip::showText(help->globalPos(), nameToolTip(), this, nameRect().toAlignedRect());
    } else {
      // A tip from the name may still be up. Ignoring the event marks it as not used here, though
      // it goes no further in this widget.
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void TransferRow::paintEvent(QPaintEvent*) {
  const Lines l = lines();
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);

  painter.setFont(arrowFont());
  painter.setPen(arrowColor());
  const QString arrow = item_.toPhone ? QStringLiteral("\u2191") : QStringLiteral("\u2193");
  const qreal arrowWidth = QFontMetricsF(arrowFont()).horizontalAdvance(arrow);
  // Centred in the slot by its measured width. drawText() with a point takes the baseline, so the
  // arrow and the name line up despite their different fonts.
  painter.drawText(QPointF(l.arrow.center().x() - arrowWidth / 2, l.nameBaseline), arrow);

  painter.setFont(nameFont());
  painter.setPen(Vem::ink());
  painter.drawText(QPointF(l.name.left(), l.nameBaseline), l.shownName);

  painter.setFont(statusFont());
  painter.setPen(statusColor());
  painter.drawText(QPointF(l.name.left(), l.statusBaseline), l.shownStatus);
}

}  // namespace tessaranth::ui
