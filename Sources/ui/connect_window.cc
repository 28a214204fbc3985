/*
 * Assembles the connect window from three panels and wires them together. A pick in the nearby
 * list goes to the pairing panel, which holds it and reports back so that the list can mark it. A
 * link or host waiting in the viewer's state is moved into the pairing panel and cleared there,
 * both when the window is shown and when the state changes. Rebuilt rows lead to a new Tab order,
 * and layout changes lead to a new fixed height.
 */
#include "ui/connect_window.h"

#include <QCloseEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <vector>

#include "ui/computer_row.h"
#include "ui/legend.h"
#include "ui/main_window.h"
#include "ui/nearby_list.h"
#include "ui/own_computers_list.h"
#include "ui/pairing_panel.h"
#include "ui/published_binding.h"
#include "ui/quiet_button.h"
#include "ui/screen_fit.h"
#include "ui/section_head.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

namespace {

constexpr qreal kTitleSize = 20;
constexpr qreal kTitleTracking = 2.5;
constexpr qreal kSubtitleSize = 10.5;
constexpr int kHeaderSpacing = 3;

}  // namespace

// The order matters: the panels come first, then the callbacks between them, then orderFocus,
// which reads all three panels, and last the bindings, whose handlers use pairing_.
ConnectWindow::ConnectWindow(ViewerPort& viewer, Executor& main, QWidget* parent, bool snapshot)
    : QWidget(parent, Qt::Window), viewer_(viewer) {
  setWindowTitle(QStringLiteral("Connect to a Computer"));
  ScreenFit::keep(*this);
  setPalette(MainWindow::darkPalette());
  setAutoFillBackground(true);
  // Made before the other children, since Qt stacks later siblings above earlier ones. It is in no
  // layout; the window owns it as its parent.
  new VemBackdrop(this);

  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kBottomMargin);
  column_->setSpacing(kSpacing);

  auto* header = new QVBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  header->setSpacing(kHeaderSpacing);
  title_ = new QLabel(QStringLiteral("CONNECT TO A COMPUTER"));
  title_->setTextFormat(Qt::PlainText);
  QFont titleFont = vemFont(QStringLiteral("Inter Tight"), kTitleSize, QFont::DemiBold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, kTitleTracking);
  title_->setFont(titleFont);
  setTextColour(title_, Vem::ink());
  header->addWidget(title_);
  subtitle_ =
      new Legend(QStringLiteral("Your Macs and Linux computers"), Vem::ink2(), kSubtitleSize);
  header->addWidget(subtitle_);
  column_->addLayout(header);

  column_->addWidget(new SectionHead(QStringLiteral("01"), QStringLiteral("Your computers")));
  own_ = new OwnComputersList(viewer_, main);
  column_->addWidget(own_);
  column_->addWidget(new SectionHead(QStringLiteral("02"), QStringLiteral("Nearby")));
  nearby_ = new NearbyList(viewer_);
  column_->addWidget(nearby_);
  column_->addWidget(new SectionHead(QStringLiteral("03"), QStringLiteral("Pair a computer")));
  pairing_ = new PairingPanel(viewer_, main, nullptr, snapshot);
  column_->addWidget(pairing_);

  nearby_->onPick = [this](const NearbyComputer& computer) { pairing_->pick(computer); };
  // The panel's focus chain can change with the pick, so the Tab order is set again along with the
  // mark.
  pairing_->onPickedChanged = [this] {
    nearby_->setPicked(pairing_->picked());
    orderFocus();
  };
  // A rebuild can replace the row buttons, so the chain has to be made again from the current
  // ones.
  own_->onRebuilt = [this] { orderFocus(); };
  nearby_->onRebuilt = [this] { orderFocus(); };

  setFixedWidth(kWidth);
  orderFocus();
  // The link field has the keyboard when the window first becomes active, unless a host to pair
  // again gives it to the code field below.
  if (!snapshot) pairing_->linkField().setFocus(Qt::OtherFocusReason);

  ui::bind(viewer_.state().prefill, this, [this](const std::optional<std::string>& link) {
    // The value only signals that something waits; takePrefill reads the state itself, so that
    // showEvent can share it. The empty value it publishes when clearing is ignored here.
    if (link) takePrefill();
  });
  ui::bind(viewer_.state().pairAgain, this, [this](const std::optional<std::string>& target) {
    if (target) takePairAgain();
  });
  fitHeight();
}

ConnectWindow::~ConnectWindow() = default;

void ConnectWindow::present(bool activate) {
  // Qt reads this attribute while showing, so it is set before show(). It is written in both
  // cases, or an earlier call without activation would still affect this one.
  setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  show();
  raise();
  if (activate) activateWindow();
}

int ConnectWindow::contentHeight(int width) const {
  // With wrapping text the height depends on the width, and the plain size hint may assume another
  // width than the window's.
  return column_->hasHeightForWidth() ? column_->totalHeightForWidth(width)
                                      : column_->totalSizeHint().height();
}

const std::optional<NearbyComputer>& ConnectWindow::picked() const { return pairing_->picked(); }

std::optional<ViewerHost> ConnectWindow::forgetting() const { return own_->forgetting(); }

std::string ConnectWindow::link() const { return pairing_->link(); }

std::string ConnectWindow::code() const { return pairing_->code(); }

// focusWidget() names the child that has or would get the keyboard, so this can be true while the
// window is inactive.
bool ConnectWindow::codeFocused() const { return focusWidget() == &pairing_->codeField(); }

bool ConnectWindow::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  // The layout has taken its new content by now: the window follows its height.
  if (event->type() == QEvent::LayoutRequest) fitHeight();
  return handled;
}

void ConnectWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // With nothing waiting both calls return at once. When both a link and a host wait, the link is
  // taken first and pairAgainAt acts after it.
  takePrefill();
  takePairAgain();
  fitHeight();
}

void ConnectWindow::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape closes; with a modifier, such as Shift, the key goes on to QWidget.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void ConnectWindow::closeEvent(QCloseEvent* event) {
  // Closing hides; the same window and view state come back on the next show.
  event->accept();
}

// The three mouse handlers work alike: drag_ is offered the event first, and QWidget gets it only
// when drag_ does not take it.
void ConnectWindow::mousePressEvent(QMouseEvent* event) {
  if (drag_.pressed(*event)) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void ConnectWindow::mouseMoveEvent(QMouseEvent* event) {
  if (drag_.moved(*event)) {
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void ConnectWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (drag_.released(*event)) {
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void ConnectWindow::takePrefill() {
  ViewerPort::State& state = viewer_.state();
  if (!state.prefill->has_value()) return;
  // Copied before the state is cleared, because set() replaces the string being read. The first
  // star reads the published value, the second the optional inside it.
  const std::string link = **state.prefill;
  // Taken once: the same link is not taken again on the next show.
  state.prefill.set(std::optional<std::string>());
  pairing_->takeLink(link);
}

void ConnectWindow::takePairAgain() {
  ViewerPort::State& state = viewer_.state();
  if (!state.pairAgain->has_value()) return;
  const std::string target = **state.pairAgain;
  // Cleared before the panel acts, so a nested call finds nothing left to take.
  state.pairAgain.set(std::optional<std::string>());
  pairing_->pairAgainAt(target);
}

// Relies on openButtons() and forgetButtons() having an entry for each of the rows. If the panel
// gives three widgets, two own computers and one nearby button make a chain of 3 + 4 + 1 = 8,
// linked by seven setTabOrder calls. Starting at 1 makes an empty or single-widget chain do
// nothing.
void ConnectWindow::orderFocus() {
  std::vector<QWidget*> chain = pairing_->focusChain();
  for (std::size_t i = 0; i < own_->rows().size(); ++i) {
    chain.push_back(own_->openButtons()[i]);
    chain.push_back(own_->forgetButtons()[i]);
  }
  for (VemButton* button : nearby_->buttons()) chain.push_back(button);
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void ConnectWindow::fitHeight() {
  const int height = contentHeight(kWidth);
  // A new height causes further layout requests, which come back here through event(); doing
  // nothing when both limits already match ends that loop.
  if (height > 0 && (minimumHeight() != height || maximumHeight() != height)) {
    setFixedHeight(height);
  }
}

}  // namespace tessaranth::ui
