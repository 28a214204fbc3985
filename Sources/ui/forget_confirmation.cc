/*
 * Builds the question box, opens it without blocking and reports the answer through a callback.
 * The name is shortened once, and that form goes into both the question and the caller's message,
 * so the two agree.
 */
#include "ui/forget_confirmation.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "ui/screen_fit.h"

namespace tessaranth::ui {

QString ForgetConfirmation::title(const QString& name) {
  return QStringLiteral("Forget ") + name + QStringLiteral("?");
}

QMessageBox* ForgetConfirmation::open(
    QWidget* parent, const QString& name,
    const std::function<QString(const QString& shownName)>& message,
    std::function<void(bool forget)> closed) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  ScreenFit::keep(*box);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::NoIcon);
  box->setTextFormat(Qt::PlainText);
  const QString shown = QFontMetrics(box->font()).elidedText(name, Qt::ElideMiddle, kNameWidth);
  box->setWindowTitle(QStringLiteral("Vembarlow"));
  box->setText(title(shown));
  box->setInformativeText(message(shown));
  // The message may hold the name: plain text too, whatever it looks like.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
  QPushButton* forget = box->addButton(QStringLiteral("Forget"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  // `parent` is the connection's context and must not be null, or `closed` would not be called.
  QObject::connect(box, &QMessageBox::finished, parent, [box, forget, closed = std::move(closed)] {
    closed(box->clickedButton() == forget);
  });
  box->open();
  return box;
}

}  // namespace tessaranth::ui
