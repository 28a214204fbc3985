#include "phonewindow/phone_lock_card.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <utility>

#include "phonewindow/phone_status_card.h"
#include "ui/dot_ring.h"
#include "ui/legend.h"
#include "ui/line_limited_label.h"
#include "ui/phone_symbols.h"
#include "ui/plain_tool_tip.h"
#include "ui/published_binding.h"
#include "ui/quiet_button.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "ui/vem_toggle.h"

namespace tessaranth::ui {

namespace {

const char* const kRememberTip =
    "Keeps it in this computer's keyring, so Unlock needs nothing typed next time.";
const char* const kNoKeyringTip = "This computer has no keyring service, so it can't remember it.";

// The padlock at 20 points in a frame 24 points tall.
class LockSymbol : public QWidget {
 public:
  explicit LockSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(24, 24); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paintPhoneSymbol(painter, PhoneSymbol::lockFilled, QRectF(rect()), 20, Vem::amber());
  }
};

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

PhoneLockCard::PhoneLockCard(PhoneChromeModel& model, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), model_(model), callbacks_(std::move(callbacks)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  ring_ = new DotRing(PhoneStatusCard::ringValues(0), this);
  ring_->setFixedSize(44, 44);
  symbol_ = new LockSymbol(this);
  legend_ = new Legend(QStringLiteral("Phone screen \u00b7 locked"), Vem::amber(), 10.5, this);
  legend_->setAlignment(Qt::AlignCenter);
  title_ =
      new LineLimitedLabel(vemFont("Inter Tight", 17, QFont::DemiBold), Vem::ink(), 2, 0, this);
  detail_ = new LineLimitedLabel(vemFont("Inter", 12), Vem::ink2(), 0, 300, this);

  entry_ = new QLineEdit(this);
  entry_->setEchoMode(QLineEdit::Password);
  entry_->setPlaceholderText(QStringLiteral("PIN, password or pattern"));
  entry_->setFont(vemFont("IBM Plex Mono", 14, QFont::Medium));
  entry_->setFixedHeight(34);
  entry_->setMaximumWidth(240);
  entry_->setMinimumWidth(240);
  entry_->setMaxLength(kMaxSecretBytes);
  entry_->setTextMargins(12, 0, 12, 0);
  entry_->setFrame(false);
  entry_->setAttribute(Qt::WA_MacShowFocusRect, false);
  entry_->setStyleSheet(QStringLiteral(
      "QLineEdit { background: rgba(255,255,255,15); color: #EDEEF0; border-radius: 9px;"
      " border: 1px solid rgba(255,255,255,31); padding: 0 12px; }"
      "QLineEdit:focus { border: 1px solid rgba(255,255,255,71); }"
      "QLineEdit:disabled { color: #5F636A; }"));
  entry_->setTextMargins(0, 0, 0, 0);
  connect(entry_, &QLineEdit::textEdited, this, [this] { limitSecret(); });
  connect(entry_, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(entry_, &QLineEdit::returnPressed, this, [this] { submit(); });

  rememberRow_ = new QWidget(this);
  auto* rememberLine = new QHBoxLayout(rememberRow_);
  rememberLine->setContentsMargins(0, 0, 0, 0);
  rememberLine->setSpacing(8);
  remember_ = new VemToggle(QStringLiteral("Remember on this computer"), rememberRow_);
  remember_->setFixedSize(32, 18);  // the switch at 80 %
  auto* rememberLabel = new QLabel(QStringLiteral("Remember on this computer"), rememberRow_);
  rememberLabel->setFont(vemFont("Inter", 11.5));
  QPalette labelPalette = rememberLabel->palette();
  labelPalette.setColor(QPalette::WindowText, Vem::ink2());
  rememberLabel->setPalette(labelPalette);
  rememberLine->addStretch();
  rememberLine->addWidget(remember_);
  rememberLine->addWidget(rememberLabel);
  rememberLine->addStretch();
  refreshRemember();

  error_ = new LineLimitedLabel(vemFont("Inter", 11.5), Vem::red(), 0, 300, this);
  notRemembered_ = new LineLimitedLabel(vemFont("Inter", 11.5), Vem::amber(), 0, 300, this);

  auto* buttonRow = new QWidget(this);
  auto* buttons = new QHBoxLayout(buttonRow);
  buttons->setContentsMargins(0, 4, 0, 0);
  buttons->setSpacing(8);
  closeButton_ = new VemButton(QStringLiteral("Close"), VemButton::Kind::neutral, buttonRow);
  unlockButton_ = new VemButton(QStringLiteral("Unlock"), VemButton::Kind::primary, buttonRow);
  buttons->addStretch();
  buttons->addWidget(closeButton_);
  buttons->addWidget(unlockButton_);
  buttons->addStretch();
  connect(closeButton_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.close) callbacks_.close();
  });
  connect(unlockButton_, &QAbstractButton::clicked, this, [this] { submit(); });

  forgetButton_ = new QuietButton(QStringLiteral("Use a different PIN"), this);
  // Only the entry takes the keyboard; the buttons are clicked.
  for (QWidget* button :
       std::initializer_list<QWidget*>{closeButton_, unlockButton_, forgetButton_, remember_})
    button->setFocusPolicy(Qt::NoFocus);
  // The card itself holds the keyboard while its entry cannot (during an unlock), and when it
  // is clicked: what is typed then stays out of the phone.
  setFocusPolicy(Qt::ClickFocus);
  connect(forgetButton_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.forget) callbacks_.forget();
  });

  column->addWidget(ring_, 0, Qt::AlignHCenter);
  column->addWidget(symbol_, 0, Qt::AlignHCenter);
  column->addWidget(legend_);
  column->addWidget(title_);
  column->addWidget(detail_, 0, Qt::AlignHCenter);
  auto* entryBox = new QWidget(this);
  auto* entryColumn = new QVBoxLayout(entryBox);
  entryColumn->setContentsMargins(0, 2, 0, 0);
  entryColumn->setSpacing(8);
  entryColumn->addWidget(entry_, 0, Qt::AlignHCenter);
  entryColumn->addWidget(rememberRow_, 0, Qt::AlignHCenter);
  column->addWidget(entryBox, 0, Qt::AlignHCenter);
  column->addWidget(error_, 0, Qt::AlignHCenter);
  column->addWidget(notRemembered_, 0, Qt::AlignHCenter);
  column->addWidget(buttonRow);
  column->addWidget(forgetButton_, 0, Qt::AlignHCenter);

  ringTimer_.setInterval(16);
  connect(&ringTimer_, &QTimer::timeout, this,
          [this] { ring_->setValues(PhoneStatusCard::ringValues(PhoneStatusCard::ringPhase())); });

  for (Published<bool>* field :
       {&model_.canUnlock, &model_.secure, &model_.unlocking, &model_.linked})
    ui::bind(*field, this, [this](bool) { refresh(); });
  ui::bind(model_.name, this, [this](const std::string&) { refresh(); });
  for (Published<std::optional<std::string>>* field : {&model_.unlockError, &model_.notRemembered})
    ui::bind(*field, this, [this](const std::optional<std::string>&) { refresh(); });
  for (Published<bool>* field : {&model_.remembered, &model_.rememberedUnreadable})
    ui::bind(*field, this, [this](bool) {
      refresh();
      takeFocus();
    });
  ui::bind(model_.canRemember, this, [this](bool) { refreshRemember(); });
}

void PhoneLockCard::refreshRemember() {
  // On whenever the keyring can keep it, as the option starts.
  const bool can = *model_.canRemember;
  remember_->setChecked(can);
  remember_->setEnabled(can);
  rememberRow_->setToolTip(QString::fromUtf8(can ? kRememberTip : kNoKeyringTip));
}

bool PhoneLockCard::typing() const {
  return *model_.canUnlock && *model_.secure &&
         (!*model_.remembered || *model_.rememberedUnreadable);
}

bool PhoneLockCard::typingOnce() const {
  return *model_.canUnlock && *model_.secure && *model_.remembered && *model_.rememberedUnreadable;
}

void PhoneLockCard::takeFocus() {
  if (typing())
    entry_->setFocus(Qt::OtherFocusReason);
  else if (entry_->hasFocus() || window()->focusWidget() == entry_)
    entry_->clearFocus();
}

void PhoneLockCard::refresh() {
  const bool unlocking = *model_.unlocking;
  const bool canUnlock = *model_.canUnlock;
  const bool secure = *model_.secure;
  const bool remembered = *model_.remembered;
  const QString name = q(*model_.name);

  ring_->setVisible(unlocking);
  symbol_->setVisible(!unlocking);
  if (unlocking != ringTimer_.isActive()) {
    if (unlocking) {
      ring_->setValues(PhoneStatusCard::ringValues(PhoneStatusCard::ringPhase()));
      ringTimer_.start();
    } else {
      ringTimer_.stop();
    }
  }
  title_->setText(unlocking ? QStringLiteral("Unlocking ") + name + QStringLiteral("\u2026")
                            : name + QStringLiteral(" is locked"));
  if (!canUnlock)
    detail_->setText(QStringLiteral(
        "Unlock it on the phone and the picture comes back by itself. To unlock it from here, "
        "turn on Control in Vembarlow on the phone."));
  else if (!secure)
    detail_->setText(QStringLiteral("It has no PIN: Vembarlow wakes it and opens it."));
  else if (typingOnce())
    detail_->setText(QStringLiteral(
        "This computer's keyring couldn't be read, so the remembered PIN can't be used. Type it "
        "this time: it stays remembered for next time."));
  else if (remembered)
    detail_->setText(QStringLiteral(
        "Vembarlow unlocks it with the PIN remembered on this computer. It locks again when you "
        "close this window."));
  else
    detail_->setText(QStringLiteral(
        "Type its PIN, password or pattern and Vembarlow unlocks it. It locks again when you "
        "close this window."));

  const bool typed = typing();
  // The keyboard stays with the card while the entry rests: a disabled or hidden entry would
  // hand it on to the frame view, which types into the phone.
  QWidget* focus = window()->focusWidget();
  const bool entryFocused = focus == entry_;
  entry_->parentWidget()->setVisible(typed);
  entry_->setEnabled(!unlocking);
  rememberRow_->setVisible(!typingOnce());
  if (entryFocused && (unlocking || !typed)) {
    setFocus(Qt::OtherFocusReason);
  } else if (focus == this && typed && !unlocking) {
    entry_->setFocus(Qt::OtherFocusReason);
  }
  const std::optional<std::string>& error = *model_.unlockError;
  error_->setVisible(error.has_value() && !unlocking);
  error_->setText(error ? q(*error) : QString());
  const std::optional<std::string>& notKept = *model_.notRemembered;
  notRemembered_->setVisible(notKept.has_value() && !unlocking);
  notRemembered_->setText(notKept ? q(*notKept) : QString());
  unlockButton_->setVisible(canUnlock);
  unlockButton_->setEnabled(!unlocking && !(typed && entry_->text().isEmpty()));
  forgetButton_->setVisible(canUnlock && secure && remembered && !unlocking);
}

void PhoneLockCard::limitSecret() {
  // Counted in UTF-8, as it goes out: an edit that would pass the limit is undone.
  if (entry_->text().toUtf8().size() > kMaxSecretBytes) {
    entry_->setText(lastAccepted_);
    return;
  }
  lastAccepted_ = entry_->text();
}

void PhoneLockCard::submit() {
  if (!*model_.canUnlock || *model_.unlocking) return;
  if (typing()) {
    if (entry_->text().isEmpty()) {
      entry_->setFocus(Qt::OtherFocusReason);
      return;
    }
    const QByteArray secret = entry_->text().toUtf8();
    // Typed in place of the remembered one, which stays as it is.
    const bool remember = remember_->isChecked() && !typingOnce();
    entry_->clear();
    lastAccepted_.clear();
    if (callbacks_.unlock)
      callbacks_.unlock(std::string(secret.constData(), secret.size()), remember);
    return;
  }
  if (callbacks_.unlock) callbacks_.unlock(std::nullopt, false);
}

void PhoneLockCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Made while its window was hidden, the card takes the keyboard when it comes into view.
  takeFocus();
}

void PhoneLockCard::hideEvent(QHideEvent* event) {
  entry_->clear();
  lastAccepted_.clear();
  QWidget::hideEvent(event);
}

void PhoneLockCard::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (typing() && !*model_.unlocking && entry_->isVisibleTo(this))
    entry_->setFocus(event->reason());
}

void PhoneLockCard::keyPressEvent(QKeyEvent* event) {
  // Return from the entry was its submit: it goes no further up to the window's keys.
  if (entry_->hasFocus() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tessaranth::ui
