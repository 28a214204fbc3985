/*
 * Builds one row from nested Qt layouts: an outer horizontal one for the light's slot, the text
 * block and any widgets added later, and inside the text block a name-and-mark line above a
 * wrapping detail label. The constructor makes the fixed parts, and the setters then change them
 * in place. The getters for the light, the name and the detail read back from the child widgets,
 * so no second copy has to be kept in step.
 */
#include "ui/computer_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/elided_label.h"
#include "ui/led.h"
#include "ui/plain_text.h"
#include "ui/system_mark.h"
#include "ui/vem.h"

namespace tessaranth::ui {

ComputerRow::ComputerRow(const QString& name, const HostSystem& system, QWidget* parent)
    : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  layout_ = new QHBoxLayout(this);
  layout_->setContentsMargins(kSideMargin, kVerticalMargin, kSideMargin, kVerticalMargin);
  layout_->setSpacing(kSpacing);

  auto* slot = new QWidget;
  // A fixed slot around the light makes the text start at the same place in each row: 16 margin +
  // 12 slot + 14 spacing = 42 from the leading edge.
  slot->setFixedWidth(kLightSlotWidth);
  auto* slotLayout = new QHBoxLayout(slot);
  slotLayout->setContentsMargins(0, 0, 0, 0);
  light_ = new Led(Vem::ink3(), false, kLightSize);
  slotLayout->addWidget(light_, 0, Qt::AlignCenter);
  layout_->addWidget(slot, 0, Qt::AlignVCenter);

  auto* text = new QWidget;
  auto* lines = new QVBoxLayout(text);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(kTextSpacing);
  auto* first = new QHBoxLayout;
  first->setContentsMargins(0, 0, 0, 0);
  first->setSpacing(kNameMarkSpacing);
  name_ = new ElidedLabel;
  name_->setFont(nameFont());
  setTextColour(name_, Vem::ink());
  name_->setFullText(name);
  first->addWidget(name_, 0, Qt::AlignVCenter);
  mark_ = new SystemMark(system);
  first->addWidget(mark_, 0, Qt::AlignVCenter);
  // The name and the mark keep together at the leading edge; the name gives way first.
  first->addStretch(1);
  lines->addLayout(first);
  detail_ = new QLabel;
  detail_->setTextFormat(Qt::PlainText);
  detail_->setWordWrap(true);
  detail_->setFont(detailFont());
  setTextColour(detail_, Vem::ink2());
  // A box layout skips hidden widgets, so without a detail the name line is centred alone.
  detail_->hide();
  lines->addWidget(detail_);
  // The text takes the room the buttons leave; the buttons stay at the trailing edge.
  layout_->addWidget(text, 1, Qt::AlignVCenter);
}

void ComputerRow::setLight(const QColor& color, bool lit) {
  light_->setColor(color);
  light_->setLit(lit);
}

QColor ComputerRow::lightColor() const { return light_->color(); }

bool ComputerRow::isLit() const { return light_->isLit(); }

void ComputerRow::setDetail(const QString& detail) {
  detail_->setText(plainParagraphs(detail));
  // The raw argument decides visibility, while detail() returns the text after plainParagraphs.
  detail_->setVisible(!detail.isEmpty());
}

QString ComputerRow::detail() const { return detail_->text(); }

void ComputerRow::addTrailing(QWidget* widget) {
  // Widgets stand in the order of the calls. The layout makes the row their parent; trailing_
  // holds bare pointers, so a widget must not be deleted before the row.
  layout_->addWidget(widget, 0, Qt::AlignVCenter);
  trailing_.push_back(widget);
}

QString ComputerRow::name() const { return name_->fullText(); }

QFont ComputerRow::nameFont() { return vemFont(QStringLiteral("Inter"), 13.5, QFont::Medium); }

QFont ComputerRow::detailFont() { return vemFont(QStringLiteral("Inter"), 11.5); }

}  // namespace tessaranth::ui
