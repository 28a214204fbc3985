#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace tessaranth::ui {

// A text (in practice the pairing link) as a QR code that a phone camera reads off the screen:
// dark modules on the light Vem::ink card with rounded corners and a soft glow. The code is
// square, as large as the frame's shorter side less `inset` on each side, centred, with sharp
// module edges. A text too long for a code at level M gives an empty view that takes no space.
// The caller sets the size. Decorative: hidden from accessibility. GUI thread.
class QrCodeView : public QWidget {
  Q_OBJECT

 public:
  QrCodeView(const QString& text, qreal inset, qreal radius, QWidget* parent = nullptr);

  // Encodes again only when the text differs.
  void setText(const QString& text);
  const QString& text() const { return text_; }
  void setInset(qreal inset);
  void setRadius(qreal radius);
  bool isEmpty() const { return code_.isNull(); }

  // The code for `text`, one pixel per module, #07080A modules on #EDEEF0 ground (no quiet zone),
  // or a null image when no code can be made.
  static QImage render(const QString& text);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void updateGlow();

  QString text_;
  qreal inset_;
  qreal radius_;
  QImage code_;
};

}  // namespace tessaranth::ui
