#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace tessaranth::ui {

// The box around a one-line text field of the dark views: 10 inside at the sides and 7 above and
// below, a rounded rectangle of radius 8 filled with white at 0.05 and edged inside with the
// hairline colour. The field in it has no frame or background of its own, shows its placeholder
// in Vem::ink3() and typed text in Vem::ink(), and takes the text exactly as typed: no
// validator, mask, case change or length limit of its own. The field carries the name a screen
// reader says for it, since a placeholder is no name. GUI thread.
class FieldBox : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSideMargin = 10;
  static constexpr int kVerticalMargin = 7;
  static constexpr qreal kRadius = 8;
  static constexpr qreal kFillOpacity = 0.05;

  // `name`: the field's accessible name, in the words of its visible placeholder.
  FieldBox(const QString& name, const QString& placeholder, const QFont& font,
           QWidget* parent = nullptr);

  QLineEdit& field() const { return *field_; }
  // The off-screen form: the placeholder as static text in its colour, where the field was, at
  // the field's height; the field hides and takes no focus.
  void showStatic();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLineEdit* field_;
  QLabel* static_ = nullptr;
};

}  // namespace tessaranth::ui
