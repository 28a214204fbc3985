#include "phonewindow/phone_lock_card.h"

#include <QAbstractButton>
#include <QCoreApplication>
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
const char* const kUnreadableReason =
    "This computer's keyring couldn't be read, so the remembered PIN can't be used. Type it this "
    "time: it stays remembered for next time.";
constexpr int kSpacing = 12;
constexpr int kEntryWidth = 240;
constexpr int kEntryLeast = 80;
// Above the entry, between the controls on one line or in one block, and above the buttons' row.
constexpr int kEntryTop = 2;
constexpr int kLineSpacing = 8;
constexpr int kButtonsTop = 4;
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

// What `widget`'s layout takes at `width`.
int heightAt(const QWidget& widget, int width) {
  QLayout* layout = widget.layout();
  return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                     : layout->totalSizeHint().height();
}

// Forgets what `layout` and the layouts inside it measured: a layout keeps its measures until it
// is told, and an inner one that changed does not tell the one around it.
void remeasure(QLayout& layout) {
  for (int i = 0; i < layout.count(); ++i)
    if (QLayout* inner = layout.itemAt(i)->layout()) remeasure(*inner);
  layout.invalidate();
}

}  // namespace

PhoneLockCard::PhoneLockCard(PhoneChromeModel& model, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), model_(model), callbacks_(std::move(callbacks)) {
  // No layout of its own: arrange() gives the controls their whole height first.
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Shown or not as the card decides (arrange()).
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->verticalScrollBar()->setStyleSheet(QString::fromUtf8(kScrollBarStyle));
  content_ = new QWidget(scroll_);
  // From the top when it scrolls.
  auto* page = new QVBoxLayout(content_);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  auto* column = new QVBoxLayout;
  column->setSpacing(kSpacing);
  page->addLayout(column);
  page->addStretch();
  controls_ = new QWidget(this);
  auto* controlColumn = new QVBoxLayout(controls_);
  controlColumn->setContentsMargins(0, 0, 0, 0);
  controlColumn->setSpacing(kSpacing);
  // arrange() gives the controls their place; a least size kept from another form would hold
  // them taller than the card.
  controlColumn->setSizeConstraint(QLayout::SetNoConstraint);

  ring_ = new DotRing(PhoneStatusCard::ringValues(0), content_);
  ring_->setFixedSize(44, 44);
  symbol_ = new LockSymbol(content_);
  // The caption's look, wrapping: on one line it would be cut at both ends on a narrow card.
  legend_ = new LineLimitedLabel(Legend::font(10.5), Vem::amber(), 0, 0, content_);
  legend_->setText(Legend::shown(QStringLiteral("Phone screen \u00b7 locked")));
  legend_->setAccessibleName(QStringLiteral("Phone screen \u00b7 locked"));
  // Whole on as many lines as it takes: a phone's name is often long.
  title_ =
      new LineLimitedLabel(vemFont("Inter Tight", 17, QFont::DemiBold), Vem::ink(), 0, 0, content_);
  detail_ = new LineLimitedLabel(vemFont("Inter", 12), Vem::ink2(), 0, 300, content_);
  // Why the entry asks for a remembered PIN stands in the detail's place. It answers the person's
  // Unlock as a refusal does, so it is an alert from the start and appears as one: a screen reader
  // that hears an alert as it shows hears nothing when a shown text only changes its words.
  reason_ = new LineLimitedLabel(vemFont("Inter", 12), Vem::ink2(), 0, 300, content_);
  reason_->setText(QString::fromUtf8(kUnreadableReason));
  reason_->setAnnounced(true);
  reason_->hide();

  entry_ = new SecretEntry(controls_);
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

  rememberRow_ = new QWidget(controls_);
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
  // Given more room than it asks for (beside "Close"), the switch stays by its label.
  rememberLine_->addStretch();
  refreshRemember();

  error_ = new LineLimitedLabel(vemFont("Inter", 11.5), Vem::red(), 0, 300, content_);
  notRemembered_ = new LineLimitedLabel(vemFont("Inter", 11.5), Vem::amber(), 0, 300, content_);
  // Answers to what the person did: a screen reader says them as they come.
  error_->setAnnounced(true);
  notRemembered_->setAnnounced(true);

  closeButton_ = new VemButton(QStringLiteral("Close"), VemButton::Kind::neutral, controls_);
  unlockButton_ = new VemButton(QStringLiteral("Unlock"), VemButton::Kind::primary, controls_);
  connect(closeButton_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.close) callbacks_.close();
  });
  connect(unlockButton_, &QAbstractButton::clicked, this, [this] { submit(); });

  forgetButton_ = new QuietButton(QStringLiteral("Use a different PIN"), controls_);
  // The card itself holds the keyboard while none of its controls does (during an unlock, in a
  // form without an entry), and when it is clicked: what is typed then stays out of the phone.
  setFocusPolicy(Qt::ClickFocus);
  connect(forgetButton_, &QAbstractButton::clicked, this, [this] {
    if (callbacks_.forget) callbacks_.forget();
  });

  column->addWidget(ring_, 0, Qt::AlignHCenter);
  column->addWidget(symbol_, 0, Qt::AlignHCenter);
  column->addWidget(legend_);
  column->addWidget(title_);
  column->addWidget(detail_, 0, Qt::AlignHCenter);
  column->addWidget(reason_, 0, Qt::AlignHCenter);
  // The answers close under the texts, just above the controls they answer.
  column->addWidget(error_, 0, Qt::AlignHCenter);
  column->addWidget(notRemembered_, 0, Qt::AlignHCenter);
  // Their room above is given in arrange(): a line that holds nothing still keeps its margins.
  // No widget stands between them and controls_: one with a layout of its own, laid out while a
  // card made in a shown window was still small, kept those measures and held the buttons
  // squeezed, and the texts lost their room.
  entryColumn_ = new QVBoxLayout;
  entryColumn_->setContentsMargins(0, 0, 0, 0);
  entryColumn_->setSpacing(kLineSpacing);
  entryLine_ = new QBoxLayout(QBoxLayout::LeftToRight);
  entryLine_->setSpacing(kLineSpacing);
  secondLine_ = new QBoxLayout(QBoxLayout::LeftToRight);
  secondLine_->setSpacing(kLineSpacing);
  entryColumn_->addLayout(entryLine_);
  entryColumn_->addLayout(secondLine_);
  buttons_ = new QBoxLayout(QBoxLayout::LeftToRight);
  buttons_->setContentsMargins(0, 0, 0, 0);
  buttons_->setSpacing(kLineSpacing);
  buttons_->setAlignment(Qt::AlignHCenter);
  controlColumn->addLayout(entryColumn_);
  controlColumn->addLayout(buttons_);
  placeControls();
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
  QWidget* focus = window()->focusWidget();
  if (typing() && !*model_.unlocking) {
    entry_->setFocus(Qt::OtherFocusReason);
  } else if (focus == entry_ || (isVisible() && focus != this && !isAncestorOf(focus))) {
    // Nothing to type: the card holds the keyboard, so that Return unlocks and Tab reaches its
    // buttons without a click first.
    setFocus(Qt::OtherFocusReason);
  }
}

void PhoneLockCard::refresh() {
  const bool unlocking = *model_.unlocking;
  const bool canUnlock = *model_.canUnlock;
  const bool secure = *model_.secure;
  const bool remembered = *model_.remembered;
  const QString name = q(*model_.name);

  ring_->setVisible(unlocking);
  symbol_->setVisible(!unlocking && head_);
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
  // Why the entry asks for a remembered PIN answers the person's Unlock as a refusal does: said
  // as it comes (as it shows), and in view at every size.
  const bool reasonShows = reasonShown();
  const bool reasonCame = reasonShows && reason_->isHidden();
  if (!canUnlock)
    detail_->setText(QStringLiteral(
        "Unlock it on the phone and the picture comes back by itself. To unlock it from here, "
        "turn on Control in Vembarlow on the phone."));
  else if (!secure)
    detail_->setText(QStringLiteral("It has no PIN: Vembarlow wakes it and opens it."));
  else if (remembered)
    detail_->setText(QStringLiteral(
        "Vembarlow unlocks it with the PIN remembered on this computer. It locks again when you "
        "close this window."));
  else
    detail_->setText(QStringLiteral(
        "Type its PIN, password or pattern and Vembarlow unlocks it. It locks again when you "
        "close this window."));

  const bool typed = typing();
  const bool entryShown = typed;
  const bool entryEnabled = !unlocking;
  const bool rememberShown = entryShown && !typingOnce();
  const bool unlockShown = canUnlock;
  const bool unlockEnabled = !unlocking && !(typed && entry_->text().isEmpty());
  const bool forgetShown = canUnlock && secure && remembered && !unlocking;
  const std::optional<std::string>& error = *model_.unlockError;
  const bool errorShown = error.has_value() && !unlocking;
  const std::optional<std::string>& notKept = *model_.notRemembered;
  const bool notKeptShown = notKept.has_value() && !unlocking;
  // A focused control that goes or rests hands the keyboard on first: Qt would pass it to the
  // next control (a Return meant for "Unlock" would then press "Close"), or out to the frame
  // view, which types into the phone. The entry takes it back while a secret is to be typed,
  // else the card itself holds it.
  QWidget* focus = window()->focusWidget();
  const bool focusGoes = (focus == entry_ && (!entryShown || !entryEnabled)) ||
                         (focus == remember_ && !rememberShown) ||
                         (focus == unlockButton_ && (!unlockShown || !unlockEnabled)) ||
                         (focus == forgetButton_ && !forgetShown);
  if (focusGoes) {
    if (entryShown && entryEnabled && focus != entry_) {
      entry_->setVisible(true);
      entry_->setEnabled(true);
      entry_->setFocus(Qt::OtherFocusReason);
    } else {
      setFocus(Qt::OtherFocusReason);
    }
  }
  entry_->setVisible(entryShown);
  entry_->setEnabled(entryEnabled);
  rememberRow_->setVisible(rememberShown);
  if (focus == this && typed && !unlocking) entry_->setFocus(Qt::OtherFocusReason);
  // A new answer, or the same one said again, is scrolled into view once it is laid out.
  const bool answered =
      reasonCame || (errorShown && (error_->isHidden() || error_->text() != q(*error))) ||
      (notKeptShown && (notRemembered_->isHidden() || notRemembered_->text() != q(*notKept)));
  // The words before the showing, which is when they are announced.
  detail_->setVisible(!reasonShows);
  reason_->setVisible(reasonShows);
  error_->setText(error ? q(*error) : QString());
  error_->setVisible(errorShown);
  notRemembered_->setText(notKept ? q(*notKept) : QString());
  notRemembered_->setVisible(notKeptShown);
  unlockButton_->setVisible(unlockShown);
  unlockButton_->setEnabled(unlockEnabled);
  forgetButton_->setVisible(forgetShown);
  const bool needChanged = updateNeed();
  // The texts' inner column keeps what it measured until it is told: what fits() and arrange()
  // read is measured afresh.
  if (needChanged) remeasure(*content_->layout());
  arrange();
  if (answered) showAnswer();
  if (needChanged && onNeedChanged) onNeedChanged();
}

bool PhoneLockCard::updateNeed() {
  // The words and the parts shown are all fits() reads besides the size.
  QString need;
  for (const LineLimitedLabel* text : {title_, detail_, reason_, error_, notRemembered_})
    need += (text->isHidden() ? QStringLiteral("-") : text->text()) + QLatin1Char('\n');
  for (const QWidget* part : std::initializer_list<const QWidget*>{ring_, entry_, rememberRow_,
                                                                   unlockButton_, forgetButton_})
    need += part->isHidden() ? QLatin1Char('0') : QLatin1Char('1');
  if (need == need_) return false;
  need_ = need;
  return true;
}

bool PhoneLockCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport()) {
    // The texts' height changed (a label's words), or the viewport's size.
    if (event->type() == QEvent::LayoutRequest) arrange();
    // The answer stays in view as the card narrows or shortens, within the range for the new
    // size, which the scroll area would take only after this.
    if (event->type() == QEvent::Resize) {
      QEvent request(QEvent::LayoutRequest);
      QCoreApplication::sendEvent(scroll_, &request);
      showAnswer();
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool PhoneLockCard::event(QEvent* event) {
  // The controls' height changed.
  if (event->type() == QEvent::LayoutRequest) arrange();
  return QWidget::event(event);
}

void PhoneLockCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange();
}

void PhoneLockCard::arrange() {
  fitWidth();
  const int width = this->width();
  const int height = this->height();
  const Plan planned = plan(size());
  setCompact(planned.compact);
  setHead(planned.head);
  const int texts = heightAt(*content_, width);
  const int entryTop = entry_->isHidden() ? 0 : kEntryTop;
  const int buttonsTop = compact_ ? 0 : kButtonsTop;
  if (entryColumn_->contentsMargins().top() != entryTop ||
      buttons_->contentsMargins().top() != buttonsTop) {
    entryColumn_->setContentsMargins(0, entryTop, 0, 0);
    buttons_->setContentsMargins(0, buttonsTop, 0, 0);
    remeasure(*controls_->layout());
  }
  // Beside it, the controls keep to the entry's line, in the middle of the card.
  const int across =
      compact_ ? std::min(width, kEntryWidth + kLineSpacing + unlockButton_->sizeHint().width())
               : width;
  const int left = (width - across) / 2;
  // A hint cut short would read as something else; the detail above says the same in full.
  const int entryWidth = compact_ ? across - kLineSpacing - unlockButton_->sizeHint().width()
                                  : std::min(width, kEntryWidth);
  const QString hint = QString::fromUtf8(kPlaceholder);
  const bool hintFits =
      QFontMetricsF(entry_->font()).horizontalAdvance(hint) <= entryWidth - kEntryChrome;
  entry_->setPlaceholderText(hintFits ? hint : QString());
  const int controls = heightAt(*controls_, across);
  const int gap = planned.gap;
  // The bar is decided here, from the texts at the card's whole width: left to the scroll area,
  // a bar shown once (on the way to this size) narrows the page, which then takes a line more
  // than the height measured for it, and the bar stays, over a sentence cut short.
  const bool fits = texts + gap + controls <= height;
  const auto bar = fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAlwaysOn;
  const bool barChanged = scroll_->verticalScrollBarPolicy() != bar;
  if (barChanged) scroll_->setVerticalScrollBarPolicy(bar);
  if (fits) {
    // Together in the middle, as one column.
    const int top = (height - texts - gap - controls) / 2;
    scroll_->setGeometry(0, top, width, texts);
    controls_->setGeometry(left, top + texts + gap, across, controls);
  } else {
    // The controls whole at the foot; the texts take what is left, and scroll.
    const int top = std::max(0, height - controls);
    controls_->setGeometry(left, top, across, height - top);
    scroll_->setGeometry(0, 0, width, std::max(0, top - gap));
  }
  // The scroll area sizes its page now, not when its posted request comes, so that what the page
  // holds can be scrolled to at once.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(scroll_, &request);
  content_->layout()->activate();
  // The texts begin to scroll: the answer comes into view now that there is a range to scroll
  // (the viewport's resize came before it).
  if (barChanged && !fits) showAnswer();
}

PhoneLockCard::Plan PhoneLockCard::plan(QSize size) const {
  const int width = size.width();
  const int height = size.height();
  const int head = headHeight(width);
  // The texts with the padlock and the caption, whether they show now or not.
  const int texts = heightAt(*content_, width) + (head_ ? 0 : head);
  // Beside the entry only with the entry: without it the buttons would stand alone at the side.
  const bool canCompact = !entry_->isHidden() && compactWidth() <= width;
  const int column = columnHeight(width);
  const int beside = canCompact ? compactHeight(width) : column;
  // A card short enough for the buttons to go beside the entry keeps its height for the texts.
  const auto option = [&](bool compact, bool withHead) {
    return Plan{compact, withHead, compact ? beside : column, compact ? kSpacing / 2 : kSpacing,
                withHead ? texts : texts - head};
  };
  // The first that holds everything whole: the column; the buttons beside the entry; both again
  // without the padlock and the caption. Else the texts scroll, beside the entry where it can be.
  std::vector<Plan> options{option(false, true)};
  if (canCompact) options.push_back(option(true, true));
  options.push_back(option(false, false));
  if (canCompact) options.push_back(option(true, false));
  for (const Plan& candidate : options)
    if (candidate.texts + candidate.gap + candidate.controls <= height) return candidate;
  return options.back();
}

int PhoneLockCard::headHeight(int width) const {
  int head = legend_->heightForWidth(width) + kSpacing;
  // While unlocking the ring stands in the padlock's place, and stays.
  if (!*model_.unlocking) head += symbol_->height() + kSpacing;
  return head;
}

void PhoneLockCard::setHead(bool shown) {
  if (shown == head_) return;
  head_ = shown;
  symbol_->setVisible(shown && !*model_.unlocking);
  legend_->setVisible(shown);
  remeasure(*content_->layout());
}

bool PhoneLockCard::fits(QSize size) const {
  if (size.width() < leastWidth()) return false;
  const Plan planned = plan(size);
  if (planned.texts + planned.gap + planned.controls <= size.height()) return true;
  // The texts scroll, beside the bar.
  const int page = size.width() - scroll_->verticalScrollBar()->sizeHint().width();
  const int seen = size.height() - planned.controls - planned.gap;
  return seen >= std::max(title_->heightForWidth(page), answerHeight(page));
}

std::vector<const LineLimitedLabel*> PhoneLockCard::answers() const {
  std::vector<const LineLimitedLabel*> shown;
  if (!reason_->isHidden()) shown.push_back(reason_);
  for (const LineLimitedLabel* answer : {error_, notRemembered_})
    if (!answer->isHidden()) shown.push_back(answer);
  return shown;
}

bool PhoneLockCard::reasonShown() const { return typingOnce(); }

int PhoneLockCard::answerHeight(int width) const {
  int height = 0;
  for (const LineLimitedLabel* answer : answers()) {
    // Centred at the width it asks for, up to the page's.
    if (height > 0) height += kSpacing;
    height += answer->heightForWidth(std::min(width, answer->sizeHint().width()));
  }
  return height;
}

int PhoneLockCard::leastWidth() const {
  int least = closeButton_->sizeHint().width();
  if (!unlockButton_->isHidden()) least = std::max(least, unlockButton_->sizeHint().width());
  if (!forgetButton_->isHidden()) least = std::max(least, forgetButton_->sizeHint().width());
  if (!entry_->isHidden()) least = std::max(least, kEntryLeast);
  // The switch above its label, which breaks only between words.
  if (!rememberRow_->isHidden())
    least = std::max({least, remember_->width(), longestRememberWord()});
  return least;
}

int PhoneLockCard::compactHeight(int width) const {
  // As placeControls() lines them up: the entry and "Unlock"; under them the remember option or
  // "Use a different PIN", and "Close".
  const QSize unlock = unlockButton_->sizeHint();
  const QSize close = closeButton_->sizeHint();
  const int across = std::min(width, kEntryWidth + kLineSpacing + unlock.width());
  int second = close.height();
  if (!forgetButton_->isHidden()) second = std::max(second, forgetButton_->sizeHint().height());
  if (!rememberRow_->isHidden())
    second = std::max(second, rememberHeight(across - kLineSpacing - close.width(), width));
  return kEntryTop + std::max(entry_->height(), unlock.height()) + kLineSpacing + second;
}

int PhoneLockCard::rememberHeight(int width, int cardWidth) const {
  const int label = rememberLabel_->sizeHint().width();
  const int spacing = rememberLine_->spacing();
  if (rememberLeast() <= cardWidth) {
    // Beside the switch, at the width it asks for or what is left.
    const int labelWidth = std::min(label, width - remember_->width() - spacing);
    return std::max(remember_->height(), rememberLabel_->heightForWidth(labelWidth));
  }
  return remember_->height() + spacing + rememberLabel_->heightForWidth(width);
}

void PhoneLockCard::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  placeControls();
}

void PhoneLockCard::placeControls() {
  auto* column = static_cast<QBoxLayout*>(controls_->layout());
  for (QWidget* control : std::initializer_list<QWidget*>{entry_, rememberRow_, closeButton_,
                                                          unlockButton_, forgetButton_}) {
    for (QBoxLayout* line : {entryLine_, secondLine_, buttons_, column})
      line->removeWidget(control);
  }
  if (compact_) {
    // "Unlock" ends the entry's line; "Close" the line under it, after the remember option or,
    // when the entry stands in for a remembered PIN, "Use a different PIN" (never both).
    entryLine_->addWidget(entry_, 1);
    entryLine_->addWidget(unlockButton_, 0, Qt::AlignVCenter);
    secondLine_->addWidget(rememberRow_, 1, Qt::AlignVCenter);
    secondLine_->addWidget(forgetButton_, 1, Qt::AlignLeft | Qt::AlignVCenter);
    secondLine_->addWidget(closeButton_, 0, Qt::AlignRight | Qt::AlignVCenter);
  } else {
    entryLine_->addWidget(entry_, 0, Qt::AlignHCenter);
    secondLine_->addWidget(rememberRow_, 0, Qt::AlignHCenter);
    buttons_->addWidget(closeButton_, 0, Qt::AlignHCenter);
    buttons_->addWidget(unlockButton_, 0, Qt::AlignHCenter);
    column->addWidget(forgetButton_, 0, Qt::AlignHCenter);
  }
  // Assistive technology reads the controls in the order they stand among their siblings: the
  // order they show in.
  const std::initializer_list<QWidget*> lines{entry_, unlockButton_, rememberRow_, forgetButton_,
                                              closeButton_};
  const std::initializer_list<QWidget*> rows{entry_, rememberRow_, closeButton_, unlockButton_,
                                             forgetButton_};
  for (QWidget* control : compact_ ? lines : rows) control->raise();
  remeasure(*column);
}

int PhoneLockCard::columnHeight(int width) const {
  // As the column lays them out: the entry with the remember option under it, the buttons' row,
  // "Use a different PIN", 12 points apart.
  std::vector<int> blocks;
  if (!entry_->isHidden()) {
    int block = kEntryTop + entry_->height();
    if (!rememberRow_->isHidden()) {
      // Centred at the width the row asks for.
      const int label = rememberLabel_->sizeHint().width();
      const int row = rememberLeast() <= width
                          ? remember_->width() + rememberLine_->spacing() + label
                          : std::max(remember_->width(), label);
      block += kLineSpacing + rememberHeight(std::min(width, row), width);
    }
    blocks.push_back(block);
  }
  const QSize close = closeButton_->sizeHint();
  int buttons = close.height();
  if (!unlockButton_->isHidden()) {
    const QSize unlock = unlockButton_->sizeHint();
    buttons = buttonsSideBySide(width) ? std::max(close.height(), unlock.height())
                                       : close.height() + kLineSpacing + unlock.height();
  }
  blocks.push_back(kButtonsTop + buttons);
  if (!forgetButton_->isHidden()) blocks.push_back(forgetButton_->sizeHint().height());
  int height = 0;
  for (int block : blocks) height += block;
  return height + kSpacing * (static_cast<int>(blocks.size()) - 1);
}

bool PhoneLockCard::buttonsSideBySide(int width) const {
  // Side by side while both buttons fit whole, else one above the other.
  int row = closeButton_->sizeHint().width();
  if (!unlockButton_->isHidden()) row += kLineSpacing + unlockButton_->sizeHint().width();
  return row <= width;
}

int PhoneLockCard::compactWidth() const {
  // The entry at its least beside "Unlock", and the remember option, unbroken in its words, or
  // "Use a different PIN" beside "Close".
  const int entryLine = kEntryLeast + kLineSpacing + unlockButton_->sizeHint().width();
  int secondLine = closeButton_->sizeHint().width();
  if (!rememberRow_->isHidden()) secondLine += rememberLeast() + kLineSpacing;
  if (!forgetButton_->isHidden()) secondLine += forgetButton_->sizeHint().width() + kLineSpacing;
  return std::max(entryLine, secondLine);
}

int PhoneLockCard::rememberLeast() const {
  return remember_->width() + rememberLine_->spacing() + longestRememberWord();
}

int PhoneLockCard::longestRememberWord() const {
  int word = 0;
  for (const QString& part : rememberLabel_->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
    word = std::max(
        word, static_cast<int>(std::ceil(QFontMetricsF(rememberFont()).horizontalAdvance(part))));
  return word;
}

void PhoneLockCard::showAnswer() {
  // The shown answers as one: why a remembered PIN is typed, the phone's refusal and, under it,
  // the keyring's trouble.
  int top = -1;
  int bottom = 0;
  for (const LineLimitedLabel* answer : answers()) {
    const int y = answer->mapTo(content_, QPoint(0, 0)).y();
    if (top < 0) top = y;
    bottom = y + answer->height();
  }
  if (top < 0) return;
  // Whole when it fits, else from its first line.
  const int seen = scroll_->viewport()->height();
  QScrollBar* bar = scroll_->verticalScrollBar();
  if (bottom - top > seen || top < bar->value())
    bar->setValue(top);
  else if (bottom > bar->value() + seen)
    bar->setValue(bottom - seen);
}

void PhoneLockCard::fitWidth() {
  // The card's width, not the controls': they cannot narrow below what the buttons side by side
  // take.
  const int width = this->width();
  bool changed = false;
  const auto direction =
      buttonsSideBySide(width) ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (buttons_->direction() != direction) {
    buttons_->setDirection(direction);
    changed = true;
  }
  // The switch goes above its label when the label would otherwise break inside a word.
  const bool beside = rememberLeast() <= width;
  const auto rememberDirection = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (rememberLine_->direction() != rememberDirection) {
    rememberLine_->setDirection(rememberDirection);
    rememberLabel_->setAlignment(beside ? Qt::AlignLeft : Qt::AlignHCenter);
    rememberRow_->updateGeometry();
    changed = true;
  }
  if (changed) remeasure(*controls_->layout());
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
  // Whatever the card answers goes no further up to the window's keys.
  const int key = event->key();
  if (key == Qt::Key_Escape && !(event->modifiers() & ~Qt::KeypadModifier)) {
    event->accept();
    if (callbacks_.close) callbacks_.close();
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    event->accept();
    QWidget* focus = window()->focusWidget();
    // From the entry it was the entry's own submit.
    if (focus == entry_) return;
    for (QAbstractButton* button :
         std::initializer_list<QAbstractButton*>{closeButton_, unlockButton_, forgetButton_}) {
      if (focus == button) {
        if (button->isEnabled()) button->click();
        return;
      }
    }
    // The switch, or the card itself: what "Unlock" does.
    submit();
    return;
  }
  QWidget::keyPressEvent(event);
}

std::vector<QWidget*> PhoneLockCard::tabOrder() const {
  std::vector<QWidget*> order;
  // As they read: beside the entry, "Unlock" comes before the remember option.
  const std::initializer_list<QWidget*> column{entry_, remember_, closeButton_, unlockButton_,
                                               forgetButton_};
  const std::initializer_list<QWidget*> lines{entry_, unlockButton_, remember_, forgetButton_,
                                              closeButton_};
  for (QWidget* control : compact_ ? lines : column) {
    if (control->isVisibleTo(this) && control->isEnabled()) order.push_back(control);
  }
  return order;
}

bool PhoneLockCard::focusNextPrevChild(bool next) {
  // A hidden card hands the keyboard on as any widget does.
  if (!isVisible()) return QWidget::focusNextPrevChild(next);
  // Round the card's own controls: past the last back to the first, never out to the frame
  // view, whose keys go to the phone.
  const std::vector<QWidget*> order = tabOrder();
  if (order.empty()) return true;
  const auto count = static_cast<std::ptrdiff_t>(order.size());
  const auto at = std::find(order.begin(), order.end(), window()->focusWidget());
  std::ptrdiff_t index = next ? 0 : count - 1;
  if (at != order.end()) index = ((at - order.begin()) + (next ? 1 : count - 1)) % count;
  order[static_cast<std::size_t>(index)]->setFocus(next ? Qt::TabFocusReason
                                                        : Qt::BacktabFocusReason);
  return true;
}

}  // namespace tessaranth::ui
