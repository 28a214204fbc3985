/*
 * Builds the dialog's fixed parts once, the header, the empty text and an area for the cards, and
 * leaves the cards to setEntries(), which the constructor calls last and which can be called again
 * for a new list. The live dialog holds the list in scroll_; the snapshot form holds it in static_
 * and keeps scroll_ hidden. "Done", Return and Escape all end in QDialog::finished, where
 * `onClose` runs.
 */
#include "ui/changelog_view.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/changelog_card.h"
#include "ui/legend.h"
#include "ui/screen_fit.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

namespace {

QLabel* heading() {
  auto* label = new QLabel(QStringLiteral("CHANGELOG"));
  label->setTextFormat(Qt::PlainText);
  QFont font = vemFont(QStringLiteral("Inter Tight"), 20, QFont::DemiBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Vem::ink());
  label->setPalette(palette);
  return label;
}

// Sets the same colours for all three groups, so the dialog looks the same when it loses focus or
// is disabled.
QPalette darkPalette() {
  QPalette palette;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, Vem::canvas());
    palette.setColor(group, QPalette::Base, Vem::canvas());
    palette.setColor(group, QPalette::WindowText, Vem::ink());
    palette.setColor(group, QPalette::Text, Vem::ink());
    palette.setColor(group, QPalette::ToolTipBase, QColor(24, 25, 28));
    palette.setColor(group, QPalette::ToolTipText, Vem::ink());
  }
  return palette;
}

// The off-screen form's card area: the list keeps its own height at the area's width, from the
// top, and what passes the bottom is clipped.
class StaticArea : public QWidget {
 public:
  // A null list only makes the area forget the old one, which stays its child until the caller
  // detaches it. A new list is placed before it is shown.
  void setList(QWidget* list) {
    list_ = list;
    if (list_) {
      list_->setParent(this);
      place();
      list_->show();
    }
  }

 protected:
  // A new width can wrap the texts differently, so the list's height is worked out again on each
  // resize.
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  void place() {
    // A resize can arrive before there is a list, or after it was taken away.
    if (!list_) return;
    const int height =
        list_->hasHeightForWidth() ? list_->heightForWidth(width()) : list_->sizeHint().height();
    list_->setGeometry(0, 0, width(), height);
  }

  QWidget* list_ = nullptr;
};

}  // namespace

ChangelogView::ChangelogView(std::vector<ChangelogEntry> entries, std::int64_t computerBuild,
                             std::optional<std::int64_t> phoneBuild, std::function<void()> onClose,
                             QWidget* parent, bool snapshot)
    : QDialog(parent) {
  setWindowTitle(QStringLiteral("Changelog"));
  ScreenFit::keep(*this);
  setWindowModality(Qt::WindowModal);
  setPalette(darkPalette());
  setAutoFillBackground(true);
  // The parent's screen comes first, then the primary one. If there is neither, the dialog takes
  // its full size.
  const QScreen* screen =
      parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
  // Off screen no screen bounds the picture.
  setFixedSize(snapshot || !screen ? QSize(kWidth, kHeight)
                                   : sizeWithin(screen->availableGeometry().size()));
  // Made before the dialog's other children so that they stack above it.
  new VemBackdrop(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kSpacing);

  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  titles->addWidget(heading());
  titles->addWidget(new Legend(QStringLiteral("Every release, in plain words"), Vem::ink2(), 10.5));
  header->addLayout(titles);
  header->addStretch(1);
  done_ = new VemButton(QStringLiteral("Done"), VemButton::Kind::primary);
  done_->setDefault(true);
  done_->setToolTip(QStringLiteral("Return or Esc"));
  header->addWidget(done_, 0, Qt::AlignTop);
  layout->addLayout(header);

  empty_ = new QLabel(QStringLiteral("No releases to show yet."));
  empty_->setTextFormat(Qt::PlainText);
  empty_->setFont(vemFont(QStringLiteral("Inter"), 12.5));
  QPalette emptyPalette = empty_->palette();
  emptyPalette.setColor(QPalette::WindowText, Vem::ink2());
  empty_->setPalette(emptyPalette);
  empty_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The empty text and the card area have the same stretch, but only one of them is visible at a
  // time, so that one fills the space under the header.
  layout->addWidget(empty_, 1);

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  // The list takes the viewport's width, so the cards wrap to it and no horizontal bar is needed.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  // Cards fade out over their last 8 points as they scroll up under the header.
  auto* fade = new QGraphicsOpacityEffect(scroll_);
  // The mask runs from clear at the top edge through half opacity at 4 points to opaque at 8, and
  // the gradient's last colour carries on below that.
  QLinearGradient mask(0, 0, 0, kFade);
  mask.setColorAt(0, Qt::transparent);
  mask.setColorAt(1, Qt::black);
  fade->setOpacityMask(QBrush(mask));
  scroll_->setGraphicsEffect(fade);
  layout->addWidget(scroll_, 1);
  if (snapshot) {
    scroll_->hide();
    static_ = new StaticArea;
    layout->addWidget(static_, 1);
  }

  connect(done_, &QAbstractButton::clicked, this, &QDialog::accept);
  // `finished` follows both accept and reject, so one connection covers every way of closing
  // through them. `onClose` may be an empty function.
  connect(this, &QDialog::finished, this, [onClose = std::move(onClose)](int) {
    if (onClose) onClose();
  });
  // Has to come last, as setEntries() touches the empty text, the scroll area and the static area.
  setEntries(std::move(entries), computerBuild, phoneBuild);
}

std::optional<std::int64_t> ChangelogView::phoneBuild(const std::optional<HostLink>& link) {
  // A build of 0 or less counts as not reported, so no card gets the phone's tag for it.
  if (!link || link->computer || link->phoneBuild <= 0) return std::nullopt;
  return link->phoneBuild;
}

QSize ChangelogView::sizeWithin(const QSize& available) {
  // Each side is limited on its own: 500 × 900 available gives 500 × 640. Raising `available` to
  // at least 1 × 1 first keeps an empty size from giving an empty dialog.
  return QSize(kWidth, kHeight).boundedTo(available.expandedTo(QSize(1, 1)));
}

void ChangelogView::setEntries(std::vector<ChangelogEntry> entries, std::int64_t computerBuild,
                               std::optional<std::int64_t> phoneBuild) {
  // The pointers go first, because the cards are children of the list that is removed below.
  // Copies that a caller got from cards() earlier must not be used after this.
  cards_.clear();
  if (list_) {
    // The old list is detached from its area before it is dropped; takeWidget() hands ownership
    // back to this code. deleteLater() puts the deletion off until the event loop runs, so a call
    // from within an event of one of the cards does not destroy it under its own handler.
    if (static_) {
      static_cast<StaticArea*>(static_)->setList(nullptr);
      list_->setParent(nullptr);
    } else {
      scroll_->takeWidget();
    }
    list_->hide();
    list_->deleteLater();
    list_ = nullptr;
  }
  // From here exactly one of the three shows: the empty text without entries, otherwise the static
  // area if there is one, else the scroll area.
  empty_->setVisible(entries.empty());
  scroll_->setVisible(!entries.empty() && !static_);
  if (static_) static_->setVisible(!entries.empty());
  if (entries.empty()) return;

  list_ = new QWidget;
  auto* column = new QVBoxLayout(list_);
  column->setContentsMargins(0, 4, 0, 8);
  column->setSpacing(kSpacing);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // "Newest" goes by position alone. Nothing is sorted here, so the caller has to pass the
    // newest release first.
    auto* card = new ChangelogCard(entries[i], i == 0, computerBuild, phoneBuild);
    cards_.push_back(card);
    column->addWidget(card);
  }
  // Takes up leftover height, so a short list keeps its cards at the top instead of stretching
  // them.
  column->addStretch(1);
  if (static_) {
    static_cast<StaticArea*>(static_)->setList(list_);
  } else {
    // The scroll area becomes the list's owner. The layout is already in place by now, as
    // QScrollArea needs it to be for the widget to show.
    scroll_->setWidget(list_);
  }
  // The scroll area turns the fill on; the backdrop shows through instead.
  list_->setAutoFillBackground(false);
}

// The keypad's Enter arrives with KeypadModifier set, so that flag is masked out before the test
// for no modifiers. Shift+Return and the like go on to QDialog.
void ChangelogView::keyPressEvent(QKeyEvent* event) {
  // "Done" is the default action wherever the focus is; Escape is the dialog's own reject.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    done_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Runs on every show, so a dialog that is opened again starts with the focus on "Done" as well.
void ChangelogView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  done_->setFocus(Qt::OtherFocusReason);
}

}  // namespace tessaranth::ui
