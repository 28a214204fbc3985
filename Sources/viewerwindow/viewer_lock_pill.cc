/*
 * Lays out one row and turns Return or a click into a single path, unlock(), which takes the text
 * out of the field and passes it to the callback. The answer comes back separately through
 * setResult, and nothing here ties it to a particular attempt.
 */
#include "viewerwindow/viewer_lock_pill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QValidator>
#include <algorithm>
#include <utility>

#include "ui/led.h"
#include "ui/legend.h"
#include "ui/plain_text.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "viewerwindow/viewer_bar_texts.h"

namespace tessaranth::ui {

namespace {

// Refuses an edit that would take the field beyond a number of UTF-8 bytes, so a pasted wall of
// text is turned away whole rather than cut somewhere in the middle of a character.
class ByteCapValidator : public QValidator {
 public:
  ByteCapValidator(int maxBytes, QObject* parent) : QValidator(parent), maxBytes_(maxBytes) {}
  State validate(QString& input, int&) const override {
    // Counts bytes, not characters: 512 two-byte characters fill the 1024, and one more is
    // refused. Empty text is Acceptable too, and QLineEdit emits returnPressed only for text its
    // validator accepts.
    return input.toUtf8().size() <= maxBytes_ ? Acceptable : Invalid;
  }

 private:
  int maxBytes_;
};

}  // namespace

ViewerLockPill::ViewerLockPill(std::function<void(const std::string&)> onUnlock, QWidget* parent)
    : ViewerPill(kFillOpacity, withAlpha(Vem::amber(), kEdgeOpacity), kVerticalInset, kSpacing,
                 parent),
      onUnlock_(std::move(onUnlock)),
      light_(new Led(Vem::amber(), true, kLightSize, this)),
      title_(new QLabel(this)),
      field_(new QLineEdit(this)),
      unlock_(new VemButton(QStringLiteral("Unlock"), VemButton::Kind::primary, this)),
      result_(new Legend(QString(), Vem::green(), kResultSize, this)) {
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(vemFont(QStringLiteral("Inter"), kFontSize, QFont::Medium));
  setTextColour(title_, Vem::ink());

  field_->setEchoMode(QLineEdit::Password);
  field_->setPlaceholderText(QStringLiteral("Its password"));
  field_->setFont(vemFont(QStringLiteral("Inter"), kFontSize));
  field_->setFixedWidth(kFieldWidth);
  field_->setFrame(false);
  field_->setMaxLength(kMaxPasswordBytes);
  field_->setValidator(new ByteCapValidator(kMaxPasswordBytes, field_));
  field_->setContextMenuPolicy(Qt::NoContextMenu);
  field_->setStyleSheet(QStringLiteral(
      "QLineEdit { background: rgba(255, 255, 255, 15); border: none; border-radius: 6px;"
      " padding: 4px 8px; color: #EDEEF0; }"));
  QPalette palette = field_->palette();
  palette.setColor(QPalette::PlaceholderText, Vem::ink3());
  field_->setPalette(palette);

  // textChanged fires only on a change, so the button's state for the empty field has to be set
  // here once.
  unlock_->setEnabled(false);
  result_->hide();

  row().addWidget(light_, 0, Qt::AlignVCenter);
  row().addWidget(title_, 0, Qt::AlignVCenter);
  row().addWidget(field_, 0, Qt::AlignVCenter);
  row().addWidget(unlock_, 0, Qt::AlignVCenter);
  row().addWidget(result_, 0, Qt::AlignVCenter);

  connect(field_, &QLineEdit::textChanged, unlock_,
          [this](const QString& text) { unlock_->setEnabled(!text.isEmpty()); });
  // Return does not look at the button's state, so on an empty field it still runs unlock() with
  // an empty password.
  connect(field_, &QLineEdit::returnPressed, this, [this] { unlock(); });
  connect(unlock_, &QAbstractButton::clicked, this, [this] { unlock(); });
}

void ViewerLockPill::setName(const QString& name) {
  title_->setText(plainLine(QString::fromStdString(viewer_texts::lockedTitle(name.toStdString()))));
}

QString ViewerLockPill::title() const { return title_->text(); }

void ViewerLockPill::setResult(const std::optional<std::string>& result) {
  if (!result) {
    result_->hide();
    result_->setText(QString());
    return;
  }
  // Only the exact text "done" turns the legend green; every other answer, an empty one included,
  // shows in red.
  const bool done = *result == "done";
  result_->setText(QString::fromStdString(std::string(viewer_texts::unlockResult(*result))));
  result_->setColor(done ? Vem::green() : Vem::red());
  result_->show();
}

QString ViewerLockPill::shownResult() const {
  // isHidden() is about the legend's own flag, so an answer counts as shown even while the pill
  // around it is not on screen.
  return result_->isHidden() ? QString() : Legend::shown(result_->text());
}

void ViewerLockPill::unlock() {
  std::string password = field_->text().toStdString();
  // Emptied before the attempt goes out, and setText drops the field's undo history with it.
  field_->setText(QString());
  // Emptying the field has already disabled the button through textChanged by the time the
  // callback runs. Without a callback the field is emptied all the same.
  if (onUnlock_) onUnlock_(password);
  // The callback received a reference to this string, which is overwritten as soon as it returns,
  // so work that outlasts the call needs its own copy.
  std::fill(password.begin(), password.end(), '\0');
}

}  // namespace tessaranth::ui
