#include "ui/field_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <limits>

#include "ui/vem.h"

namespace tessaranth::ui {

FieldBox::FieldBox(const QString& name, const QString& placeholder, const QFont& font,
                   QWidget* parent)
    : QWidget(parent), field_(new QLineEdit) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kSideMargin, kVerticalMargin, kSideMargin, kVerticalMargin);
  field_->setFrame(false);
  field_->setFont(font);
  field_->setPlaceholderText(placeholder);
  field_->setAccessibleName(name);
  // A pasted pairing link is taken whole, however long.
  field_->setMaxLength(std::numeric_limits<int>::max());
  field_->setAutoFillBackground(false);
  QPalette palette = field_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, Qt::transparent);
    palette.setColor(group, QPalette::Text, Vem::ink());
    palette.setColor(group, QPalette::PlaceholderText, Vem::ink3());
  }
  field_->setPalette(palette);
  field_->setTextMargins(0, 0, 0, 0);
  layout->addWidget(field_);
  // No focus proxy to the field: a window orders its Tab chain by the fields themselves, which
  // leaves the box elsewhere in the chain, and Tab would reach the field a second time through
  // it. A click on the margin is taken below.
}

void FieldBox::showStatic() {
  if (static_) return;
  static_ = new QLabel(field_->placeholderText());
  static_->setTextFormat(Qt::PlainText);
  static_->setFont(field_->font());
  static_->setFixedHeight(field_->sizeHint().height());
  static_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  static_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  QPalette palette = static_->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::WindowText, Vem::ink3());
  }
  static_->setPalette(palette);
  field_->hide();
  field_->setFocusPolicy(Qt::NoFocus);
  layout()->addWidget(static_);
}

void FieldBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(Vem::hairline(), 1));
  painter.setBrush(withAlpha(Qt::white, kFillOpacity));
  painter.drawRoundedRect(box, kRadius, kRadius);
}

// A click on the box's margin puts the caret in the field, as a click on the field would.
void FieldBox::mousePressEvent(QMouseEvent* event) {
  field_->setFocus(Qt::MouseFocusReason);
  event->accept();
}

}  // namespace tessaranth::ui
