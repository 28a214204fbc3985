/*
 * Builds the row of widgets that shows one file transfer and refreshes them from a FileItem. The
 * constructor creates and styles the widgets, then hands the first item to setItem, which later
 * updates go through as well. setItem keeps a copy of the item and derives the arrow, name, meter
 * and percentage from it through the static fraction and percent. The Stop button is settled at
 * construction, so setItem never adds or removes it.
 */
#include "viewerwindow/viewer_transfer_pill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "ui/elided_label.h"
#include "ui/legend.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

ViewerTransferPill::ViewerTransferPill(const FileItem& item, std::function<void()> onStop,
                                       QWidget* parent)
    : ViewerPill(kFillOpacity, withAlpha(Qt::white, kEdgeOpacity), kVerticalInset, kSpacing,
                 parent),
      arrow_(new QLabel(this)),
      name_(new ElidedLabel(this)),
      meter_(new SegmentBar(0, kMeterSegments, Vem::amber(), this)),
      percent_(new Legend(QString(), Vem::ink2(), kPercentSize, this)) {
  arrow_->setTextFormat(Qt::PlainText);
  arrow_->setFont(vemFont(QStringLiteral("IBM Plex Mono"), kFontSize, QFont::Medium));
  setTextColour(arrow_, Vem::amber());
  name_->setFont(vemFont(QStringLiteral("Inter"), kFontSize, QFont::Medium));
  setTextColour(name_, Vem::ink());
  name_->setElideMode(Qt::ElideMiddle);
  name_->setMaximumWidth(kNameMaxWidth);
  meter_->setFixedWidth(kMeterWidth);

  row().addWidget(arrow_, 0, Qt::AlignVCenter);
  row().addWidget(name_, 0, Qt::AlignVCenter);
  row().addWidget(meter_, 0, Qt::AlignVCenter);
  row().addWidget(percent_, 0, Qt::AlignVCenter);
  if (onStop) {
    stop_ = new VemButton(QStringLiteral("Stop"), VemButton::Kind::neutral, this);
    // The callback moves into the connection's lambda, which keeps it alive for as long as the
    // connection lasts.
    connect(stop_, &QAbstractButton::clicked, this, [onStop = std::move(onStop)] { onStop(); });
    row().addWidget(stop_, 0, Qt::AlignVCenter);
  }
  // Comes last because setItem writes to the labels and the meter, which must exist by then.
  setItem(item);
}

void ViewerTransferPill::setItem(const FileItem& item) {
  item_ = item;
  // Sending means this computer gives the file to the other side.
  arrow_->setText(item.toPhone ? QStringLiteral("↑") : QStringLiteral("↓"));
  const QString name = QString::fromStdString(item.name);
  name_->setFullText(name);
  name_->setToolTip(QString());
  meter_->setValue(fraction(item));
  percent_->setText(QString::fromStdString(percent(item)));
  setAccessibleName(name);
}

double ViewerTransferPill::fraction(const FileItem& item) {
  // An empty file has no bytes to divide by, so its state decides: 1 once done, 0 while waiting.
  if (item.size == 0) return item.state.kind == FileItem::State::Case::done ? 1 : 0;
  return static_cast<double>(item.done) / static_cast<double>(item.size);
}

std::string ViewerTransferPill::percent(const FileItem& item) {
  // From the byte counts themselves: 29 of 100 bytes is 29%, where 0.29 × 100 in doubles would
  // truncate to 28. A peer that reports more bytes than the file holds still reads 100%.
  std::uint64_t whole = 0;
  if (item.size == 0) {
    whole = item.state.kind == FileItem::State::Case::done ? 100 : 0;
  } else if (item.done >= item.size) {
    whole = 100;
  } else {
    // Widened before multiplying, since done × 100 could overflow 64 bits. For 2 of 3 bytes this
    // gives 66.67, floored to 66; 999 of 1000 gives 99.9 and reads 99%.
    const long double exact =
        static_cast<long double>(item.done) * 100.0L / static_cast<long double>(item.size);
    // Below the whole file it stays below 100, even where huge counts round in the division.
    whole = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(exact)), 99);
  }
  return std::to_string(whole) + "%";
}

QString ViewerTransferPill::arrow() const { return arrow_->text(); }

QString ViewerTransferPill::shownPercent() const { return percent_->text(); }

}  // namespace tessaranth::ui
