#pragma once

#include <QAbstractButton>
#include <QString>

namespace tessaranth::ui {

// One of the footer's links to the product's web pages: a caption-style label without button
// chrome that opens its address in the default browser. The pointer turns into a pointing hand
// over it, and its tooltip is the full address. With TESSARANTH_NO_OPEN set (tests, a developer
// instance) it only logs the address. Takes Tab focus and answers Space. GUI thread.
class FooterLink : public QAbstractButton {
 public:
  static constexpr qreal kTextSize = 10;

  FooterLink(const QString& label, const QString& address, QWidget* parent = nullptr);

  const QString& address() const { return address_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void open() const;

  QString address_;
};

}  // namespace tessaranth::ui
