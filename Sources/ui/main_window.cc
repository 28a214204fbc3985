#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "ui/changelog_view.h"
#include "ui/devices_panel.h"
#include "ui/file_drop_target.h"
#include "ui/files_panel.h"
#include "ui/footer_view.h"
#include "ui/header_view.h"
#include "ui/linked_hero.h"
#include "ui/other_computers_panel.h"
#include "ui/pairing_hero.h"
#include "ui/phone_screen_panel.h"
#include "ui/published_binding.h"
#include "ui/screen_fit.h"
#include "ui/scroll_fade.h"
#include "ui/section_head.h"
#include "ui/setup_panel.h"
#include "ui/size_numbers.h"
#include "ui/system_panel.h"
#include "ui/updates_panel.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "wire/log.h"
#include "wire/number.h"

namespace tessaranth::ui {

namespace {

// Every column and the content keep their blocks at the top leading corner.
QVBoxLayout* stack(QWidget* owner, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  layout->setAlignment(Qt::AlignTop);
  return layout;
}

// Drops a widget from the tree now (so that no search finds it) and frees it once the event
// that may have led here is done with it.
template <class W>
void discard(W*& widget, std::vector<QPointer<QWidget>>& discarded) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  // Later, not now: the widget may be the one whose click led here.
  widget->deleteLater();
  std::erase_if(discarded, [](const QPointer<QWidget>& gone) { return gone.isNull(); });
  discarded.emplace_back(widget);
  widget = nullptr;
}

// The controls of a panel that keeps its own reading order (rows that move, controls that
// change roles), or nothing for the others.
std::vector<QWidget*> ownFocusChain(const QWidget& block) {
  if (auto* files = block.findChild<FilesPanel*>()) return files->focusChain();
  if (auto* system = block.findChild<SystemPanel*>()) return system->focusChain();
  if (auto* updates = block.findChild<UpdatesPanel*>()) return updates->focusChain();
  if (auto* phone = block.findChild<PhoneScreenPanel*>()) return phone->focusChain();
  if (auto* others = block.findChild<OtherComputersPanel*>()) return others->focusChain();
  return {};
}

}  // namespace

MainWindow::MainWindow(HostUi& host, MainWindowNav& nav, Options options)
    : QWidget(nullptr), host_(host), nav_(nav), options_(std::move(options)) {
  setWindowTitle(QStringLiteral("Vembarlow"));
  setPalette(darkPalette());
  setAutoFillBackground(true);
  const bool snapshot = options_.snapshotWidth.has_value();
  if (snapshot) {
    setFixedWidth(*options_.snapshotWidth);
    resize(*options_.snapshotWidth, kHeight);
  } else {
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setMaximumSize(kMaximumWidth, kMaximumHeight);
    resize(kWidth, kHeight);
    // Centred or remembered, it is shown within the screen at any scale.
    ScreenFit::keep(*this);
  }

  auto* backdrop = new VemBackdrop(this);
  auto* outer = stack(this, 0);
  header_ = new HeaderView(host_);
  outer->addWidget(header_);

  scroll_ = new QScrollArea;
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Named for assistive tools, but no Tab stop: it would hold the focus without showing it. The
  // view follows the focus from control to control as it is.
  scroll_->setAccessibleName(QStringLiteral("This computer's status and settings"));
  scroll_->setFocusPolicy(Qt::NoFocus);
  // The backdrop shows through the scroll area and its content.
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  if (snapshot) {
    scroll_->setParent(this);
    scroll_->hide();
  } else {
    outer->addWidget(scroll_, 1);
  }

  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  auto* column = stack(content_, 24);
  column->setContentsMargins(24, 4, 24, 24);
  auto* heroHolder = new QWidget;
  heroSlot_ = stack(heroHolder, 0);
  column->addWidget(heroHolder);
  auto* columnHolder = new QWidget;
  columnSlot_ = stack(columnHolder, 0);
  column->addWidget(columnHolder);
  footer_ = new FooterView(host_, options_.links);
  column->addWidget(footer_);
  column->addStretch(1);
  if (snapshot) {
    // The whole content at once, under the header.
    outer->addWidget(content_, 1);
  } else {
    scroll_->setWidget(content_);
    // Content scrolled up fades out over the first 12 points under the header (drawn over it,
    // so that a change inside the content repaints only where it is).
    new ScrollFade(*scroll_->viewport(), *backdrop, kFade);
    scroll_->viewport()->installEventFilter(this);
  }

  scrollAnimation_.setTargetObject(scroll_->verticalScrollBar());
  scrollAnimation_.setPropertyName("value");
  scrollAnimation_.setDuration(kScrollMilliseconds);
  scrollAnimation_.setEasingCurve(QEasingCurve::InOutQuad);

  HostState& state = host_.state();
  const auto changed = [this](const auto&) { relayout(); };
  ui::bind(state.link, this, changed);
  ui::bind(state.devices, this, changed);
  ui::bind(state.transfers, this, changed);
  ui::bind(state.filesNote, this, changed);
  ui::bind(state.screenRecordingGranted, this, changed);
  ui::bind(state.accessibilityGranted, this, changed);
  // The stored computers weigh the other computers section.
  if (options_.viewer) ui::bind(options_.viewer->state().hosts, this, changed);
  // Only later requests: one made before the window existed stays for whoever asked.
  navToken_ = nav_.target.observe([guard = QPointer<MainWindow>(this)](const auto& target) {
    if (guard) guard->navigate(target);
  });

  // Files dropped anywhere on the window go to the linked peer.
  drop_ = new FileDropTarget(host_, *this);

  ready_ = true;
  relayout();
  if (snapshot) {
    fitSnapshotHeight();
  } else if (options_.frameMemory) {
    restoreFrame();
  } else {
    centre();
  }
}

MainWindow::~MainWindow() {
  nav_.target.unobserve(navToken_);
  // Widgets still waiting for their deferred deletion read the host's state: they go with the
  // window, not at a later turn of the event loop that the state may not outlive.
  for (QPointer<QWidget>& widget : discarded_) delete widget.data();
}

void MainWindow::showWindow(bool activate) {
  host_.refreshSystem();
  if (activate) {
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    show();
    raise();
    activateWindow();
    return;
  }
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  show();
  raise();
  Log::info("main window " + std::to_string(static_cast<unsigned long long>(winId())));
}

void MainWindow::applyDeveloperSize(std::string_view value) {
  const std::optional<QSize> size = developerSize(value);
  if (!size) return;
  resize(size->boundedTo(maximumSize()).expandedTo(minimumSize()));
  centre();
}

std::optional<QSize> MainWindow::developerSize(std::string_view value) {
  std::vector<double> numbers = sizeNumbers(value);
  std::erase_if(numbers, [](double number) { return !std::isfinite(number); });
  if (numbers.size() != 2) return std::nullopt;
  return QSize(saturating<int>(std::round(numbers[0])), saturating<int>(std::round(numbers[1])));
}

std::optional<QRect> MainWindow::restorableFrame(const JsonValue& saved,
                                                 const QList<QRect>& screens) {
  // X keeps coordinates in 16 bits and sizes in unsigned 16 bits.
  const auto x = jsonInteger<std::int16_t>(saved, "x");
  const auto y = jsonInteger<std::int16_t>(saved, "y");
  const auto width = jsonInteger<std::uint16_t>(saved, "width");
  const auto height = jsonInteger<std::uint16_t>(saved, "height");
  if (!x || !y || !width || !height || *width == 0 || *height == 0) return std::nullopt;
  const QRect frame(*x, *y, *width, *height);
  for (const QRect& screen : screens) {
    if (screen.intersects(frame)) return frame;
  }
  return std::nullopt;
}

JsonValue MainWindow::frameValue(const QRect& frame) {
  return JsonValue{
      {"x", frame.x()}, {"y", frame.y()}, {"width", frame.width()}, {"height", frame.height()}};
}

QPalette MainWindow::darkPalette() {
  QPalette palette;
  const QColor canvas = Vem::canvas();
  const QColor raised = QColor(24, 25, 28);
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, canvas);
    palette.setColor(group, QPalette::Base, canvas);
    palette.setColor(group, QPalette::AlternateBase, raised);
    palette.setColor(group, QPalette::Button, raised);
    palette.setColor(group, QPalette::ToolTipBase, raised);
    palette.setColor(group, QPalette::ToolTipText, Vem::ink());
    palette.setColor(group, QPalette::Highlight, Vem::amber());
    palette.setColor(group, QPalette::HighlightedText, canvas);
    palette.setColor(group, QPalette::Link, Vem::amber());
    palette.setColor(group, QPalette::PlaceholderText, Vem::ink3());
    const QColor text = group == QPalette::Disabled ? Vem::ink3() : Vem::ink();
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::ButtonText, text);
  }
  return palette;
}

PairingHero* MainWindow::pairingHero() const { return topHero_ ? topHero_ : sectionHero_; }

QWidget* MainWindow::block(Section section) const {
  const auto it = blocks_.find(section);
  return it == blocks_.end() ? nullptr : it->second;
}

bool MainWindow::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) {
    host_.refreshSystem();
    host_.refreshAddresses();
  }
  return QWidget::event(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Resize) relayout();
  return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Closing hides; the same window comes back on the next show.
  event->accept();
}

void MainWindow::hideEvent(QHideEvent* event) {
  if (!event->spontaneous()) rememberFrame();
  QWidget::hideEvent(event);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (drag_.pressed(*event)) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (drag_.moved(*event)) {
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_.released(*event)) {
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void MainWindow::saveFrame() {
  if (isVisible()) rememberFrame();
}

void MainWindow::fitSnapshotHeight() {
  if (!options_.snapshotWidth) return;
  // Layouts settle through posted requests, each of which may post the next one up.
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  QLayout* outer = layout();
  // The window's minimum height would be its content's at the narrowest width its wrapped texts
  // allow, and would keep the picture that tall at every wider width, empty under the footer:
  // the height is the content's at the snapshot width alone.
  outer->setSizeConstraint(QLayout::SetNoConstraint);
  setMinimumHeight(0);
  outer->activate();
  const int width = *options_.snapshotWidth;
  const int height = outer->hasHeightForWidth() ? outer->totalHeightForWidth(width)
                                                : outer->totalSizeHint().height();
  resize(width, std::max(height, 1));
  outer->activate();
}

void MainWindow::rememberFrame() {
  if (!options_.frameMemory) return;
  // The frame's origin (decorations included) with the content's size: what move() and
  // resize() take back, so a restored window lands where it was.
  options_.frameMemory->set(kFrameKey, frameValue(QRect(pos(), size())));
}

void MainWindow::restoreFrame() {
  const std::optional<JsonValue> saved = options_.frameMemory->value(kFrameKey);
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) screens << screen->availableGeometry();
  const std::optional<QRect> frame = saved ? restorableFrame(*saved, screens) : std::nullopt;
  if (!frame) {
    centre();
    return;
  }
  resize(frame->size().boundedTo(maximumSize()).expandedTo(minimumSize()));
  move(frame->topLeft());
}

void MainWindow::centre() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.topLeft() + QPoint((area.width() - width()) / 2, (area.height() - height()) / 2));
}

void MainWindow::relayout() {
  if (!ready_) return;
  // A card or panel that goes may hold the keyboard focus: Qt would hand it on to whatever
  // follows in the chain (the footer's address text, with a caret). The window keeps it instead,
  // so that Tab starts again at the top.
  const QPointer<QWidget> focused = QApplication::focusWidget();
  const bool focusInContent = focused && content_->isAncestorOf(focused);
  const HostState& state = host_.state();
  const MainLayout::Inputs inputs = MainLayout::inputs(
      state, host_.needsSetup(), options_.viewer ? options_.viewer->state().hosts->size() : 0);
  const bool linked = state.link->has_value();
  const double width = MainLayout::contentWidth(
      options_.snapshotWidth ? *options_.snapshotWidth : scroll_->viewport()->width());

  // The pairing card stands on top once setup is done and while nothing is linked.
  const bool heroOnTop = MainLayout::heroAtTop(inputs) && !linked;
  if (heroOnTop && !topHero_) {
    topHero_ = new PairingHero(host_, MainLayout::heroCompact(width));
    heroSlot_->addWidget(topHero_);
  } else if (!heroOnTop) {
    discard(topHero_, discarded_);
  }
  if (topHero_) topHero_->setCompact(MainLayout::heroCompact(width));

  // While a peer is linked its card takes the pairing card's place; a new link value makes a new
  // card. While setup is needed it is the pair section's panel instead.
  const std::optional<HostLink>& link = state.link.get();
  const bool linkedOnTop = MainLayout::heroAtTop(inputs) && linked;
  if (!linkedOnTop || (topLinked_ && topLinked_->link() != *link)) discard(topLinked_, discarded_);
  if (linkedOnTop && !topLinked_) {
    topLinked_ = new LinkedHero(host_, *link);
    heroSlot_->addWidget(topLinked_);
  }
  const bool sectionLinkChanged = blocks_.contains(Section::pair) && link != sectionLink_;

  // The sections whose panels exist (the pair section's is the linked card while linked).
  std::set<Section> panels{Section::setup, Section::pair, Section::devices};
  // The files, system and updates panels; the phone's once the feature is composed.
  panels.insert({Section::files, Section::system, Section::updates});
  if (host_.phoneFeatureComposed()) panels.insert(Section::phone);
  if (options_.viewer) panels.insert(Section::otherComputers);
  const MainLayout::Columns columns = MainLayout::columns(inputs, panels);
  std::vector<std::vector<Section>> shown = MainLayout::shown(columns, width);
  std::vector<std::string> numbers;
  for (const auto& list : shown) {
    for (Section s : list) numbers.push_back(MainLayout::number(s, columns));
  }
  if (shown != shown_ || numbers != numbers_ || (!shown.empty() && !columns_) ||
      sectionLinkChanged) {
    discard(columns_, discarded_);
    sectionHero_ = nullptr;
    sectionLinked_ = nullptr;
    sectionLink_ = link;
    blocks_.clear();
    shown_ = std::move(shown);
    numbers_ = std::move(numbers);
    if (!shown_.empty()) {
      columns_ = makeColumns(columns, width);
      columnSlot_->addWidget(columns_);
    }
  } else if (sectionHero_) {
    sectionHero_->setCompact(
        MainLayout::heroCompact(MainLayout::columnWidth(width, shown_.size())));
  }
  orderFocus();
  if (focusInContent &&
      (!focused || !content_->isAncestorOf(focused) || !focused->isVisibleTo(this))) {
    setFocus(Qt::OtherFocusReason);
  }

  // Sections that appear or go above the card would carry it out of view at the same scroll
  // offset (a pairing takes the setup section away): the card is brought back into view.
  std::optional<std::vector<Section>> place = cardPlace();
  if (place && cardPlace_ && place != cardPlace_ && !options_.snapshotWidth) keepCardInView();
  cardPlace_ = std::move(place);
}

std::optional<std::vector<Section>> MainWindow::cardPlace() const {
  if (topHero_ || topLinked_) return std::vector<Section>{};
  for (const auto& column : shown_) {
    const auto pair = std::find(column.begin(), column.end(), Section::pair);
    if (pair != column.end()) return std::vector<Section>(column.begin(), pair);
  }
  return std::nullopt;
}

void MainWindow::keepCardInView() {
  // Once the new blocks have their places: layouts settle through posted requests, each of which
  // may post the next one up.
  QTimer::singleShot(0, this, [this] {
    for (int round = 0; round < 4; ++round) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    scrollAnimation_.stop();
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (topHero_ || topLinked_) {
      bar->setValue(bar->minimum());
      return;
    }
    QWidget* card = sectionHero_ ? static_cast<QWidget*>(sectionHero_) : sectionLinked_;
    if (card) scroll_->ensureWidgetVisible(card, 0, 0);
  });
}

QWidget* MainWindow::makeColumns(const MainLayout::Columns& columns, double contentWidth) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(static_cast<int>(MainLayout::kGap));
  const double columnWidth = MainLayout::columnWidth(contentWidth, shown_.size());
  for (const auto& sections : shown_) {
    auto* column = new QWidget;
    auto* blocks = stack(column, 24);
    for (Section s : sections) {
      auto* block = new QWidget;
      auto* parts = stack(block, 8);
      parts->addWidget(new SectionHead(QString::fromStdString(MainLayout::number(s, columns)),
                                       QString::fromStdString(MainLayout::title(s))));
      parts->addWidget(panel(s, columnWidth));
      blocks->addWidget(block);
      blocks_[s] = block;
    }
    layout->addWidget(column, 1, Qt::AlignTop);
  }
  return row;
}

QWidget* MainWindow::panel(Section section, double width) {
  switch (section) {
    case Section::pair:
      if (const std::optional<HostLink>& link = host_.state().link.get()) {
        sectionLinked_ = new LinkedHero(host_, *link);
        return sectionLinked_;
      }
      sectionHero_ = new PairingHero(host_, MainLayout::heroCompact(width));
      return sectionHero_;
    case Section::setup:
      return new SetupPanel(host_);
    case Section::devices: {
      auto* devices = new DevicesPanel(host_);
      // Its rows come and go with the list: their buttons join the keyboard order.
      devices->onRebuilt = [this] { orderFocus(); };
      return devices;
    }
    case Section::phone:
      return new PhoneScreenPanel(host_);
    case Section::files: {
      auto* files = new FilesPanel(host_);
      files->onRowsChanged = [this] { orderFocus(); };
      return files;
    }
    case Section::system:
      return new SystemPanel(host_);
    case Section::otherComputers: {
      auto* others = new OtherComputersPanel(*options_.viewer);
      others->onRebuilt = [this] { orderFocus(); };
      return others;
    }
    case Section::updates:
      return new UpdatesPanel(host_, options_.updater ? *options_.updater : ownUpdater_,
                              [this] { showChangelog(); });
    default:
      return new QWidget;  // not reached: only sections with a panel are laid out
  }
}

void MainWindow::navigate(const std::optional<Section>& target) {
  if (!target) return;
  if (QWidget* destination = block(*target)) {
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The visible area begins below the fade at the viewport's top: the section's head stands
    // there, not under it.
    const int top = destination->mapTo(content_, QPoint(0, 0)).y() - kFade;
    scrollAnimation_.stop();
    scrollAnimation_.setStartValue(bar->value());
    scrollAnimation_.setEndValue(std::clamp(top, bar->minimum(), bar->maximum()));
    scrollAnimation_.start();
  }
  // Cleared in a later pass, once every observer has seen the request.
  host_.main().async([guard = QPointer<MainWindow>(this)] {
    if (guard && guard->nav_.target.get()) guard->nav_.target = std::nullopt;
  });
}

ChangelogView* MainWindow::changelogView() const {
  return static_cast<ChangelogView*>(changelog_.data());
}

void MainWindow::showChangelog() {
  if (changelog_) {
    changelog_->raise();
    changelog_->activateWindow();
    return;
  }
  HostState& state = host_.state();
  // Filled by the bindings below.
  auto* view = new ChangelogView(
      {}, host_.build(), std::nullopt,
      [guard = QPointer<MainWindow>(this)] {
        if (guard && guard->changelog_) guard->changelog_->deleteLater();
      },
      this);
  changelog_ = view;
  // A new list or another phone while it is open shows at once.
  const auto changed = [this, view](const auto&) {
    view->setEntries(host_.state().changelog.get(), host_.build(),
                     ChangelogView::phoneBuild(host_.state().link.get()));
  };
  ui::bind(state.changelog, view, changed);
  ui::bind(state.link, view, changed);
  view->open();
}

bool MainWindow::focusNextPrevChild(bool next) {
  if (next && QApplication::focusWidget() == this && firstStop_ && firstStop_->isVisibleTo(this) &&
      firstStop_->isEnabled()) {
    firstStop_->setFocus(Qt::TabFocusReason);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

void MainWindow::orderFocus() {
  // Reading order: the card on top, then the sections as they are numbered (down the left column,
  // on down the right one), then the footer. The pair section's card stands where its section
  // does.
  std::vector<QWidget*> chain;
  const auto cardControls = [&chain](PairingHero* pairing, LinkedHero* linked) {
    if (pairing) {
      chain.push_back(&pairing->code());
      chain.push_back(&pairing->newCodeButton());
      chain.push_back(&pairing->copyButton());
    }
    if (linked) chain.push_back(&linked->disconnectButton());
  };
  cardControls(topHero_, topLinked_);
  for (const auto& column : shown_) {
    for (Section s : column) {
      if (s == Section::pair) {
        cardControls(sectionHero_, sectionLinked_);
        continue;
      }
      if (!block(s)) continue;
      if (const std::vector<QWidget*> own = ownFocusChain(*block(s)); !own.empty()) {
        chain.insert(chain.end(), own.begin(), own.end());
        continue;
      }
      for (QWidget* widget : block(s)->findChildren<QWidget*>()) {
        if (widget->focusPolicy() & Qt::TabFocus) chain.push_back(widget);
      }
    }
  }
  for (QWidget* widget : footer_->focusChain()) chain.push_back(widget);
  firstStop_ = chain.empty() ? nullptr : chain.front();
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

}  // namespace tessaranth::ui
