#pragma once

#include <QList>
#include <QPalette>
#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app_updater.h"
#include "ui/footer_view.h"
#include "ui/host_ui.h"
#include "ui/main_layout.h"
#include "ui/main_window_nav.h"
#include "ui/viewer_port.h"
#include "ui/window_drag.h"
#include "wire/json.h"
#include "wire/user_defaults.h"

class QScrollArea;
class QVBoxLayout;

namespace tessaranth::ui {

class ChangelogView;
class FileDropTarget;
class HeaderView;
class LinkedHero;
class PairingHero;

// The host's dashboard: the header, the pairing card while nothing is linked, the numbered
// panels of the sections that apply (one column, or two balanced ones from a content width of
// 880), and the footer. Content scrolled up fades out over the 12 points under the header. It
// reads the host's published state and lays out anew on each change; it keeps nothing of the
// host's own. When sections appear or go above the card, the card is scrolled back into view.
// Created on first show and kept for the process: closing only hides it. Each show re-reads the
// system state, each activation also the addresses. Its frame is remembered in the user defaults
// when it is on a screen (not for a developer instance), and each show fits it into the screen.
// GUI thread (the main queue).
class MainWindow : public QWidget {
 public:
  struct Options {
    // Where the frame is remembered; null: nowhere, and the window always opens centred.
    std::shared_ptr<UserDefaults> frameMemory;
    SiteLinks links = SiteLinks::current();
    // The update driver the updates panel reads; null: the window's own, which never changes
    // (the package manager updates this program).
    AppUpdater* updater = nullptr;
    // The viewer side; null until the program composes one: then the other computers section
    // stays out.
    ViewerPort* viewer = nullptr;
    // Drawn off screen at this outer width: the content stands at its full height without a
    // scroll area, fade or scrolling, the window takes no minimum or maximum size, and its
    // height follows the content (fitSnapshotHeight). Nothing: the live window.
    std::optional<int> snapshotWidth = std::nullopt;
  };

  static constexpr int kWidth = 600;
  static constexpr int kHeight = 780;
  static constexpr int kMinimumWidth = 560;
  static constexpr int kMinimumHeight = 520;
  static constexpr int kMaximumWidth = 1480;
  static constexpr int kMaximumHeight = 4000;
  static constexpr int kFade = 12;
  static constexpr int kScrollMilliseconds = 300;
  static constexpr const char* kFrameKey = "mainWindowFrame";

  MainWindow(HostUi& host, MainWindowNav& nav, Options options);
  ~MainWindow() override;

  // Re-reads the system state, then shows the window: in front and active, or (activate false)
  // in front without taking focus, logging "main window <X window id>".
  void showWindow(bool activate);
  // A developer's TESSARANTH_SHOW_WINDOW: with exactly two numbers in it, that content size,
  // centred; else nothing changes.
  void applyDeveloperSize(std::string_view value);
  // Remembers the frame now (the window also does when it hides).
  void saveFrame();
  // Off screen: settles the pending layouts, then takes the content's full height at the
  // snapshot width. Nothing for the live window.
  void fitSnapshotHeight();

  // The value split at every lower-case "x", empty pieces dropped, the pieces that read as finite
  // decimal numbers kept: a size when exactly two remain.
  static std::optional<QSize> developerSize(std::string_view value);
  // A remembered frame (the window's position with its content size) when it is well-formed and
  // overlaps one of `screens`.
  static std::optional<QRect> restorableFrame(const JsonValue& saved, const QList<QRect>& screens);
  static JsonValue frameValue(const QRect& frame);
  // The dark palette of every window, from Vem's colours.
  static QPalette darkPalette();

  // What the window shows now, for tests.
  HeaderView& header() const { return *header_; }
  FooterView& footer() const { return *footer_; }
  // The pairing card at the top, else the one in the pair section; null when neither shows.
  PairingHero* pairingHero() const;
  PairingHero* topHero() const { return topHero_; }
  // The linked peer's card at the top, else the one in the pair section; null when neither
  // shows. The drop target, which shows the drop overlay.
  LinkedHero* linkedHero() const { return topLinked_ ? topLinked_ : sectionLinked_; }
  FileDropTarget& dropTarget() const { return *drop_; }
  const std::vector<std::vector<Section>>& shownColumns() const { return shown_; }
  QWidget* block(Section section) const;
  QScrollArea& scrollArea() const { return *scroll_; }
  // The release notes over the window (the updates panel's "Changelog"); null while closed.
  void showChangelog();
  ChangelogView* changelogView() const;
  QPropertyAnimation& scrollAnimation() { return scrollAnimation_; }

 protected:
  // Tab from the window itself (the focus it keeps when a card goes) starts at the first stop.
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void relayout();
  QWidget* makeColumns(const MainLayout::Columns& columns, double contentWidth);
  QWidget* panel(Section section, double width);
  void navigate(const std::optional<Section>& target);
  void orderFocus();
  // The sections above the card (none for the card on top); nothing while no card shows.
  std::optional<std::vector<Section>> cardPlace() const;
  // Scrolls the card back into view once the layout has settled: to the top for the card on
  // top, else as little as shows the pair section's card.
  void keepCardInView();
  void restoreFrame();
  void rememberFrame();
  void centre();

  HostUi& host_;
  MainWindowNav& nav_;
  Options options_;
  bool ready_ = false;
  Published<std::optional<Section>>::Token navToken_ = 0;
  // Widgets handed to deleteLater() that are not gone yet (see the destructor).
  std::vector<QPointer<QWidget>> discarded_;
  QPointer<QWidget> firstStop_;  // the first control in reading order

  HeaderView* header_;
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* heroSlot_;
  QVBoxLayout* columnSlot_;
  FooterView* footer_;
  PairingHero* topHero_ = nullptr;
  PairingHero* sectionHero_ = nullptr;
  // The linked peer's cards, each made for one link value, and the drop of files.
  LinkedHero* topLinked_ = nullptr;
  LinkedHero* sectionLinked_ = nullptr;
  std::optional<HostLink> sectionLink_;
  FileDropTarget* drop_ = nullptr;
  // The updates panel's driver when none is given, and the open release notes.
  AppUpdater ownUpdater_;
  QPointer<QWidget> changelog_;  // a ChangelogView
  QWidget* columns_ = nullptr;
  std::vector<std::vector<Section>> shown_;
  std::vector<std::string> numbers_;
  std::map<Section, QWidget*> blocks_;
  std::optional<std::vector<Section>> cardPlace_;
  QPropertyAnimation scrollAnimation_;
  // What no control takes moves the window, as its backdrop would.
  WindowDrag drag_{*this};
};

}  // namespace tessaranth::ui
