/*
 * Holds the bar's controls: two menus, three tool buttons and Disconnect. Clicks go out through
 * two sets of callbacks, SessionCalls for requests to the session and Actions for what the bar's
 * creator handles, and each callback may be empty. State comes back separately: observed values
 * are copied into a Shown, and setState() applies it to the controls. A click therefore does not
 * change a control's look by itself; that follows when the session publishes the new value.
 */
#include "viewerwindow/viewer_bar_trailing.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <utility>

#include "ui/plain_text.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "viewer/viewer_session.h"
#include "viewerwindow/viewer_bar_texts.h"
#include "viewerwindow/viewer_tool_button.h"

namespace tessaranth::ui {

namespace {

// Sets the order of the display menu. A mode left out here gets no entry, even if viewer_texts has
// a title for it.
constexpr DisplayMode kModes[] = {DisplayMode::mirror, DisplayMode::fit, DisplayMode::extend};
constexpr qreal kCheckSize = 14;

// Passes the length because a string_view need not end in a null character, and decodes UTF-8
// because the texts contain characters such as "↑" and "…".
QString qt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// The buttons receive the menus as arguments, and members are initialised in declaration order, so
// the class must declare both menus before the buttons that use them.
ViewerBarTrailing::ViewerBarTrailing(SessionCalls calls, Actions actions, QWidget* parent)
    : QWidget(parent),
      calls_(std::move(calls)),
      actions_(std::move(actions)),
      displayMenu_(new QMenu(this)),
      actionsMenu_(new QMenu(this)),
      displayButton_(
          new ViewerToolButton(ViewerSymbol::rectangleOnRectangle, QString(), displayMenu_, this)),
      actionsButton_(new ViewerToolButton(ViewerSymbol::command, QString(), actionsMenu_, this)),
      sound_(new ViewerToolButton(
          ViewerSymbol::speakerSlash, QString(),
          [this] {
            // Asks for the opposite of the value last shown. A second click before the session
            // publishes the change repeats the same request instead of undoing it.
            if (calls_.setAudio) calls_.setAudio(!shown_.audio);
          },
          this)),
      keyboard_(new ViewerToolButton(
          ViewerSymbol::keyboard, QString(),
          [this] {
            if (calls_.setShortcuts) calls_.setShortcuts(!shown_.shortcuts);
          },
          this)),
      fullScreen_(new ViewerToolButton(
          ViewerSymbol::arrowUpLeftAndArrowDownRight, QStringLiteral("Full screen"),
          [this] {
            if (actions_.fullScreen) actions_.fullScreen();
          },
          this)),
      disconnect_(new VemButton(QStringLiteral("Disconnect"), VemButton::Kind::destructive, this)) {
  setObjectName(QStringLiteral("viewer.trailing"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // QMenu does not show its actions' tooltips unless told to.
  displayMenu_->setToolTipsVisible(true);
  actionsMenu_->setToolTipsVisible(true);
  // Keeps a click on the button from taking the keyboard focus from the widget that has it.
  disconnect_->setFocusPolicy(Qt::NoFocus);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
  row->setSpacing(kSpacing);
  // The bar follows the layout's hint, so it narrows when the display and sound tools are hidden.
  row->setSizeConstraint(QLayout::SetFixedSize);
  for (QWidget* tool : {static_cast<QWidget*>(displayButton_),
                        static_cast<QWidget*>(actionsButton_), static_cast<QWidget*>(sound_),
                        static_cast<QWidget*>(keyboard_), static_cast<QWidget*>(fullScreen_)}) {
    row->addWidget(tool, 0, Qt::AlignVCenter);
  }
  row->addSpacing(kDisconnectPadding);
  row->addWidget(disconnect_, 0, Qt::AlignVCenter);

  for (const DisplayMode mode : kModes) {
    QAction* item = displayMenu_->addAction(qt(viewer_texts::displayModeTitle(mode)));
    item->setToolTip(qt(viewer_texts::displayModeHelp(mode)));
    // refreshDisplayMenu() reads this number back to find the entry of the current mode.
    item->setData(static_cast<int>(mode));
    connect(item, &QAction::triggered, this, [this, mode] {
      if (calls_.setDisplayMode) calls_.setDisplayMode(mode);
    });
  }
  connect(disconnect_, &QAbstractButton::clicked, this, [this] {
    if (actions_.disconnect) actions_.disconnect();
  });
  setState(Shown{});
}

namespace {

// The callbacks hold the session weakly, so they do not extend its life, and a call made after it
// has gone does nothing.
ViewerBarTrailing::SessionCalls callsOf(const std::shared_ptr<ViewerSession>& session) {
  std::weak_ptr<ViewerSession> weak = session;
  ViewerBarTrailing::SessionCalls calls;
  calls.setDisplayMode = [weak](DisplayMode mode) {
    if (auto s = weak.lock()) s->setDisplayMode(mode);
  };
  calls.setAudio = [weak](bool on) {
    if (auto s = weak.lock()) s->setAudio(on);
  };
  calls.setShortcuts = [weak](bool on) {
    if (auto s = weak.lock()) s->setShortcuts(on);
  };
  calls.action = [weak](InputAction action) {
    if (auto s = weak.lock()) s->action(action);
  };
  return calls;
}

}  // namespace

ViewerBarTrailing::ViewerBarTrailing(std::shared_ptr<ViewerSession> session, Actions actions,
                                     QWidget* parent)
    : ViewerBarTrailing(callsOf(session), std::move(actions), parent) {
  session_ = std::move(session);
  ViewerSession& observed = *session_;
  auto refresh = [this](const auto&) {
    const ViewerSession& s = *session_;
    Shown shown;
    shown.name = s.name.get();
    shown.system = s.system.get();
    shown.state = s.state.get();
    shown.displayMode = s.displayMode.get();
    shown.audio = s.audio.get();
    shown.shortcuts = s.shortcuts.get();
    shown.capturing = s.capturing.get();
    setState(shown);
  };
  bind(observed.name, this, refresh);
  bind(observed.system, this, refresh);
  bind(observed.state, this, refresh);
  bind(observed.displayMode, this, refresh);
  bind(observed.audio, this, refresh);
  bind(observed.shortcuts, this, refresh);
  bind(observed.capturing, this, refresh);
}

// QMenu takes a single "&" as the mark of a shortcut letter and would not draw it. "Copy & Paste"
// becomes "Copy && Paste", which the menu shows with one "&".
QString ViewerBarTrailing::menuTitle(const std::string& title) {
  return plainLine(QString::fromStdString(title)).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void ViewerBarTrailing::setState(const Shown& shown) {
  // Stored before anything else, because refreshDisplayMenu(), rebuildActionsMenu() and the click
  // handlers read shown_ rather than the argument.
  shown_ = shown;
  // True for every system that is not Linux; it decides whether the display and sound tools
  // appear.
  const bool mac = !shown.system.isLinux();
  const std::string& name = shown.name;

  displayButton_->setVisible(mac);
  displayButton_->setHelp(qt(viewer_texts::displayMenuHelp(shown.displayMode)));
  refreshDisplayMenu();

  actionsButton_->setSymbol(mac ? ViewerSymbol::command : ViewerSymbol::squareGrid2x2);
  actionsButton_->setHelp(qt(shown.system.menuHelp(name)));
  // Rebuilt only when the system differs from the one the menu was built for. setState() runs on
  // every observed change, and a rebuild each time would replace the entries even under an open
  // menu.
  if (builtFor_ != shown.system) rebuildActionsMenu();
  for (QAction* item : actionsMenu_->actions()) {
    // The host's actions go out only while linked; locking asks first and is always there.
    if (!item->isSeparator() && item->data().isValid()) item->setEnabled(shown.state.isOnline());
  }

  sound_->setVisible(mac);
  sound_->setSymbol(shown.audio ? ViewerSymbol::speakerWave2Fill : ViewerSymbol::speakerSlash);
  sound_->setHelp(qt(viewer_texts::soundHelp(name, shown.audio)));
  sound_->setLit(shown.audio);

  keyboard_->setHelp(qt(viewer_texts::shortcutsHelp(name, shown.shortcuts, shown.capturing)));
  // Lit and dim are never both set: shortcuts on and capturing is lit, on but not capturing is
  // dim, and off is neither.
  keyboard_->setLit(shown.shortcuts && shown.capturing);
  keyboard_->setDim(shown.shortcuts && !shown.capturing);
}

// The check mark is an icon, not a checkable action, so choosing an entry does not move the mark;
// it moves when setState() brings the new mode.
void ViewerBarTrailing::refreshDisplayMenu() {
  for (QAction* item : displayMenu_->actions()) {
    const bool current = item->data().toInt() == static_cast<int>(shown_.displayMode);
    item->setIcon(current ? viewerSymbolIcon(ViewerSymbol::checkmark, Vem::ink(), kCheckSize)
                          : QIcon());
  }
}

void ViewerBarTrailing::rebuildActionsMenu() {
  // Deletes the old actions, which the menu owns, and their connections go with them.
  actionsMenu_->clear();
  bool first = true;
  for (const auto& group : shown_.system.actionGroups()) {
    // Added before each group except the first, so the menu does not open with a separator.
    if (!first) actionsMenu_->addSeparator();
    first = false;
    for (const HostSystem::Item& entry : group) {
      QAction* item = actionsMenu_->addAction(menuTitle(entry.title));
      // Besides holding the action, the data marks the entry as one that setState() disables while
      // the link is not online.
      item->setData(static_cast<int>(entry.action));
      const InputAction action = entry.action;
      connect(item, &QAction::triggered, this, [this, action] {
        if (calls_.action) calls_.action(action);
      });
    }
  }
  if (!shown_.system.isLinux()) {
    actionsMenu_->addSeparator();
    // Carries no data, so setState() passes over it and it stays enabled while the link is down.
    QAction* lock = actionsMenu_->addAction(QStringLiteral("Lock Screen…"));
    connect(lock, &QAction::triggered, this, [this] {
      if (actions_.lock) actions_.lock();
    });
  }
  // Records what the menu now matches; without this the next setState() would build it again.
  builtFor_ = shown_.system;
}

// Gives null while the tool is hidden for a Linux host. isHidden() looks at the button's own flag,
// so a bar not yet on screen still returns it.
ViewerToolButton* ViewerBarTrailing::displayMenuButton() const {
  return displayButton_->isHidden() ? nullptr : displayButton_;
}

ViewerToolButton* ViewerBarTrailing::soundTool() const {
  return sound_->isHidden() ? nullptr : sound_;
}

}  // namespace tessaranth::ui
