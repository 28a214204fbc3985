#include "phonewindow/phone_lock_card.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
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

// A thin bar that only shows where the card scrolls, over the card's own background.
const char* const kScrollBarStyle =
    "QScrollBar:vertical { background: transparent; width: 4px; margin: 0; }"
    "QScrollBar::handle:vertical { background: rgba(255,255,255,60); border-radius: 2px;"
    " min-height: 24px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }";
const char* const kPlaceholder = "PIN, password or pattern";
constexpr int kEntryWidth = 240;
constexpr int kEntryLeast = 80;
// What the entry's box takes beside its text: the style's padding and border, and the line
// edit's own margin.
constexpr int kEntryChrome = 2 * (12 + 1 + 2);

QFont rememberFont() { return vemFont("Inter", 11.5); }

// The entry asks for its whole width and takes less on a narrow card.
class SecretEntry : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  QSize sizeHint() const override { return {kEntryWidth, QLineEdit::sizeHint().height()}; }
};

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

PhoneLockCard::PhoneLockCard(PhoneChromeModel& model, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), model_(model), callbacks_(std::move(callbacks)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->verticalScrollBar()->setStyleSheet(QString::fromUtf8(kScrollBarStyle));
  outer->addWidget(scroll_);
  content_ = new QWidget(scroll_);
  // Centred in the card while it fits, from the top when it scrolls.
  auto* page = new QVBoxLayout(content_);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  auto* column = new QVBoxLayout;
  column->setSpacing(12);
  page->addStretch();
  page->addLayout(column);
  page->addStretch();

  ring_ = new DotRing(PhoneStatusCard::ringValues(0), content_);
  ring_->setFixedSize(44, 44);
  symbol_ = new LockSymbol(content_);
  // The caption's look, wrapping: on one line it would be cut at both ends on a narrow card.
  legend_ = new LineLimitedLabel(Legend::font(10.5), Vem::amber(), 0, 0, content_);
  legend_->setText(Legend::shown(QStringLiteral("Phone screen \u00b7 locked")));
  legend_->setAccessibleName(QStringLiteral("Phone screen \u00b7 locked"));
  title_ =
      new LineLimitedLabel(vemFont("Inter Tight", 17, QFont::DemiBold), Vem::ink(), 2, 0, content_);
  detail_ = new LineLimitedLabel(vemFont("Inter", 12), Vem::ink2(), 0, 300, content_);

  entry_ = new SecretEntry(content_);
  entry_->setEchoMode(QLineEdit::Password);
  entry_->setFont(vemFont("IBM Plex Mono", 14, QFont::Medium));
  entry_->setFixedHeight(34);
  entry_->setMaximumWidth(kEntryWidth);
  entry_->setMinimumWidth(kEntryLeast);
  entry_->setMaxLength(kMaxSecretBytes);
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

  rememberRow_ = new QWidget(content_);
  rememberLine_ = new QBoxLayout(QBoxLayout::LeftToRight, rememberRow_);
  rememberLine_->setContentsMargins(0, 0, 0, 0);
  rememberLine_->setSpacing(8);
  remember_ = new VemToggle(QStringLiteral("Remember on this computer"), rememberRow_);
  remember_->setFixedSize(32, 18);  // the switch at 80 %
  rememberLabel_ = new LineLimitedLabel(rememberFont(), Vem::ink2(), 0, 0, rememberRow_);
  rememberLabel_->setText(QStringLiteral("Remember on this computer"));
  rememberLabel_->setAlignment(Qt::AlignLeft);
  rememberLine_->addWidget(remember_, 0, Qt::AlignHCenter | Qt::AlignTop);
  rememberLine_->addWidget(rememberLabel_);
  refreshRemember();

  error_ = new LineLimitedLabel(vemFont("Inter", 11.5), Vem::red(), 0, 300, content_);
  notRemembered_ = new LineLimitedLabel(vemFont("Inter", 11.5), Vem::amber(), 0, 300, content_);

  auto* buttonRow = new QWidget(content_);
  buttons_ = new QBoxLayout(QBoxLayout::LeftToRight, buttonRow);
  buttons_->setContentsMargins(0, 4, 0, 0);
  buttons_->setSpacing(8);
  closeButton_ = new VemButton(QStringLiteral("Close"), VemButton::Kind::neutral, buttonRow);
  unlockButton_ = new VemButton(QStringLiteral("Unlock"), VemButton::Kind::primary, buttonRow);
  buttons_->addWidget(closeButton_, 0, Qt::AlignHCenter);
  buttons_->addWidget(unlockButton_, 0, Qt::AlignHCenter);
  connect(closeButton_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.close) callbacks_.close();
  });
  connect(unlockButton_, &QAbstractButton::clicked, this, [this] { submit(); });

  forgetButton_ = new QuietButton(QStringLiteral("Use a different PIN"), content_);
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
  auto* entryBox = new QWidget(content_);
  auto* entryColumn = new QVBoxLayout(entryBox);
  entryColumn->setContentsMargins(0, 2, 0, 0);
  entryColumn->setSpacing(8);
  entryColumn->addWidget(entry_, 0, Qt::AlignHCenter);
  entryColumn->addWidget(rememberRow_, 0, Qt::AlignHCenter);
  column->addWidget(entryBox);
  column->addWidget(error_, 0, Qt::AlignHCenter);
  column->addWidget(notRemembered_, 0, Qt::AlignHCenter);
  column->addWidget(buttonRow, 0, Qt::AlignHCenter);
  column->addWidget(forgetButton_, 0, Qt::AlignHCenter);
  scroll_->setWidget(content_);
  // The scroll area paints its page; the card's own background shows through instead.
  content_->setAutoFillBackground(false);
  scroll_->viewport()->installEventFilter(this);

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
  if (typing()) {
    entry_->setFocus(Qt::OtherFocusReason);
    scroll_->ensureWidgetVisible(entry_);
  } else if (entry_->hasFocus() || window()->focusWidget() == entry_) {
    entry_->clearFocus();
  }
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
  fitWidth();
}

bool PhoneLockCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) {
    fitWidth();
    // The field being typed into stays in view as the card narrows or shortens.
    if (entry_->hasFocus()) scroll_->ensureWidgetVisible(entry_);
  }
  return QWidget::eventFilter(watched, event);
}

void PhoneLockCard::fitWidth() {
  // The viewport's width, not the content's: the content cannot narrow below what the buttons
  // side by side take.
  const int width = scroll_->viewport()->width();
  // Side by side while both buttons fit whole, else one above the other.
  int row = closeButton_->sizeHint().width();
  if (!unlockButton_->isHidden()) row += buttons_->spacing() + unlockButton_->sizeHint().width();
  const auto direction = row <= width ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (buttons_->direction() != direction) buttons_->setDirection(direction);
  // The switch goes above its label when the label would otherwise break inside a word.
  const qreal line =
      remember_->width() + rememberLine_->spacing() +
      std::ceil(QFontMetricsF(rememberFont()).horizontalAdvance(QStringLiteral("Remember")));
  const bool beside = line <= width;
  const auto rememberDirection = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (rememberLine_->direction() != rememberDirection) {
    rememberLine_->setDirection(rememberDirection);
    rememberLabel_->setAlignment(beside ? Qt::AlignLeft : Qt::AlignHCenter);
  }
  // A hint cut short would read as something else; the detail above says the same in full.
  const int field = std::min(width, kEntryWidth) - kEntryChrome;
  const QString hint = QString::fromUtf8(kPlaceholder);
  const bool fits = QFontMetricsF(entry_->font()).horizontalAdvance(hint) <= field;
  entry_->setPlaceholderText(fits ? hint : QString());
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
