/*
 * Creates the menu commands once as shared actions and gives the same objects to the menu bars and
 * the windows, so a title or enabled state set once shows wherever the command appears. The
 * constructor wires the actions to the host, the viewer or the active window; install() arranges
 * them in a bar for one window. followWindows() puts them on windows already visible and, through
 * an application-wide event filter, on ordinary windows shown later. Edit commands reach the
 * focused widget by slot name. The full-screen item is worked out again when focus moves and when
 * the Window menu opens.
 */
#include "ui/menu_actions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "ui/published_binding.h"

namespace tessaranth::ui {

namespace {

// Set by install() from the placement and read back by allowsFullScreen(); a window without it
// counts as allowed.
constexpr const char* kFullScreenProperty = "tessaranthFullScreen";
// Marks the bars made here, so that install() and eventFilter() find them again and leave a
// window's other menu bars alone.
constexpr const char* kBarName = "tessaranthMenuBar";

// Windows of their own that take part in window commands: not menus, tool tips and the like.
bool isOrdinaryWindow(const QWidget* widget) {
  // Null and child widgets are refused before the type is asked for, so callers may pass
  // QApplication::activeWindow() unchecked.
  if (!widget || !widget->isWindow()) return false;
  switch (widget->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
      return false;
    default:
      return true;
  }
}

// An iconified window still counts as visible to Qt and stays in the list. The list is the
// caller's own, so a loop may change window states while walking it.
std::vector<QWidget*> visibleWindows() {
  std::vector<QWidget*> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (isOrdinaryWindow(widget) && widget->isVisible()) windows.push_back(widget);
  }
  return windows;
}

}  // namespace

// Qt reads a single "&" in an action's text as a mnemonic mark and "&&" as a plain ampersand: a
// computer named "R&D" gives "Send Files to R&&D…", which is displayed as "Send Files to R&D…".
QString MenuActions::sendFilesTitle(const FileRecipient& to) {
  switch (to.kind) {
    case FileRecipient::Kind::computer:
      // A peer's name never makes a mnemonic.
      return QStringLiteral("Send Files to ") +
             QString::fromStdString(to.name).replace(QLatin1Char('&'), QStringLiteral("&&")) +
             QStringLiteral("…");
    case FileRecipient::Kind::phone:
    case FileRecipient::Kind::nextPhone:
      return QStringLiteral("Send Files to Phone…");
    case FileRecipient::Kind::nextDevice:
      return QStringLiteral("Send Files to a Device…");
  }
  // Reached only by a kind outside the enumeration; the switch has no default.
  return {};
}

// Items that depend on the phone feature or on a viewer are made only when those are present, so
// install() asks has() before using them. The host is held by reference and the viewer captured as
// a plain pointer: both must outlive the actions.
MenuActions::MenuActions(HostUi& host, ViewerPort* viewer) : host_(host) {
  using Item = MenuActions::Item;
  connect(make(Item::about, QStringLiteral("About Vembarlow"), {}), &QAction::triggered, this,
          [this] { host_.showAbout(); });
  connect(make(Item::settings, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma)),
          &QAction::triggered, this, [this] { host_.showSettings(); });
  connect(
      make(Item::openHost, QStringLiteral("Open Vembarlow"), QKeySequence(Qt::CTRL | Qt::Key_0)),
      &QAction::triggered, this, [this] { host_.showWindow(); });
  if (host_.phoneFeatureComposed()) {
    QAction* phone = make(Item::showPhone, QStringLiteral("Show Phone Screen"),
                          QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(phone, &QAction::triggered, this, [this] { host_.showPhone(); });
    // The title is passed with its length, so it needs no terminating zero. A disabled action also
    // ignores its shortcut, so Ctrl+P does nothing in the three kinds excluded below.
    ui::bind(host_.phoneScreen(), phone, [phone](const PhoneScreen& screen) {
      phone->setText(QString::fromUtf8(screen.menuTitle().data(),
                                       static_cast<qsizetype>(screen.menuTitle().size())));
      using Kind = PhoneScreen::Kind;
      const Kind kind = screen.kind();
      phone->setEnabled(kind != Kind::notLinked && kind != Kind::connecting &&
                        kind != Kind::unsupported);
    });
  }
  // The title of a default recipient stands until retitle first runs.
  QAction* send =
      make(Item::sendFiles, sendFilesTitle(FileRecipient{}), QKeySequence(Qt::CTRL | Qt::Key_S));
  connect(send, &QAction::triggered, this, [this] { host_.chooseFilesToSend(); });
  // Titled for whom the files go to: the link's device, or the first device that links.
  const auto retitle = [this, send](const auto&) {
    // The title depends on both the link and the devices, so the published value passed in is
    // ignored and both are read, whichever of them changed.
    send->setText(
        sendFilesTitle(FileRecipient::of(host_.state().link.get(), host_.state().devices.get())));
  };
  ui::bind(host_.state().link, send, retitle);
  ui::bind(host_.state().devices, send, retitle);
  if (viewer) {
    connect(make(Item::connectComputer, QStringLiteral("Connect to a Computer…"),
                 QKeySequence(Qt::CTRL | Qt::Key_K)),
            &QAction::triggered, this, [viewer] { viewer->showConnect(); });
  }
  // Hiding the application iconifies its windows.
  connect(make(Item::hide, QStringLiteral("Hide Vembarlow"), QKeySequence(Qt::CTRL | Qt::Key_H)),
          &QAction::triggered, this, [] {
            for (QWidget* window : visibleWindows()) window->showMinimized();
          });
  connect(make(Item::quit, QStringLiteral("Quit Vembarlow"), QKeySequence(Qt::CTRL | Qt::Key_Q)),
          &QAction::triggered, this, [this] { host_.quit(); });

  // A focused text widget takes these keys itself (it claims them before any shortcut); the items
  // reach it from the menu, and reach widgets that do not claim the keys.
  const struct {
    Item item;
    const char* title;
    QKeySequence keys;
    // The bare slot name, without parentheses; forFocused() adds them where Qt wants a signature.
    const char* slot;
  } edits[] = {
      {Item::undo, "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "undo"},
      {Item::redo, "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"},
      {Item::cut, "Cut", QKeySequence(Qt::CTRL | Qt::Key_X), "cut"},
      {Item::copy, "Copy", QKeySequence(Qt::CTRL | Qt::Key_C), "copy"},
      {Item::paste, "Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "paste"},
      {Item::selectAll, "Select All", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll"},
  };
  for (const auto& edit : edits) {
    // The slot pointer is copied into the lambda because the table is local to the constructor;
    // the string literal it points at lives on.
    connect(make(edit.item, QString::fromUtf8(edit.title), edit.keys), &QAction::triggered, this,
            [this, slot = edit.slot] { forFocused(slot); });
  }

  connect(make(Item::minimize, QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M)),
          &QAction::triggered, this, [] {
            if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
          });
  connect(make(Item::zoom, QStringLiteral("Zoom"), {}), &QAction::triggered, this, [] {
    QWidget* window = QApplication::activeWindow();
    if (!window) return;
    // One item toggles both ways: a maximized window returns to its normal size, any other is
    // maximized.
    if (window->isMaximized()) {
      window->showNormal();
    } else {
      window->showMaximized();
    }
  });
  connect(make(Item::fullScreen, QStringLiteral("Enter Full Screen"), QKeySequence(Qt::Key_F11)),
          &QAction::triggered, this, [] {
            QWidget* window = QApplication::activeWindow();
            // Also turns away a null window, so the lines below may use it. The test is repeated
            // here because the enabled state was worked out earlier and may have gone stale.
            if (!allowsFullScreen(window)) return;
            if (window->isFullScreen()) {
              window->showNormal();
            } else {
              window->showFullScreen();
            }
          });
  connect(make(Item::close, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W)),
          &QAction::triggered, this, [] {
            if (QWidget* window = QApplication::activeWindow()) window->close();
          });
  connect(make(Item::bringAllToFront, QStringLiteral("Bring All to Front"), {}),
          &QAction::triggered, this, [] {
            QWidget* active = QApplication::activeWindow();
            for (QWidget* window : visibleWindows()) {
              if (window != active) window->raise();
            }
            // Raised last, so the active window ends up above the others.
            if (active) active->raise();
          });

  connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] { updateWindowItems(); });
  // Sets the first enabled state; it needs the full-screen action, so it must come after that item
  // is made.
  updateWindowItems();
}

MenuActions::~MenuActions() {
  // The application object may already be gone when this runs, and then qApp is null.
  if (qApp) qApp->removeEventFilter(this);
}

// Makes one action, owned by this object, and records it twice: by item for lookup, and in
// creation order for carry(). An empty key sequence leaves the item without a shortcut.
QAction* MenuActions::make(Item item, const QString& title, const QKeySequence& keys) {
  auto* action = new QAction(title, this);
  action->setShortcut(keys);
  // Every window carries the actions, so that their keys work wherever the user is.
  action->setShortcutContext(Qt::ApplicationShortcut);
  actions_[item] = action;
  ordered_.push_back(action);
  return action;
}

// May be called again for the same window: the earlier bar is replaced, and carry() skips actions
// the window already has.
QMenuBar* MenuActions::install(QWidget& window, Placement placement) {
  window.setProperty(kFullScreenProperty, placement.fullScreen);
  for (QMenuBar* old : window.findChildren<QMenuBar*>(kBarName, Qt::FindDirectChildrenOnly)) {
    // Deletion waits for the event loop, so the old bar is hidden now to keep it from showing
    // beside the new one.
    old->hide();
    old->deleteLater();
  }
  auto* bar = new QMenuBar(&window);
  bar->setObjectName(kBarName);

  QMenu* app = bar->addMenu(QStringLiteral("Vembarlow"));
  app->addAction(&action(Item::about));
  app->addSeparator();
  app->addAction(&action(Item::settings));
  app->addAction(&action(Item::openHost));
  app->addSeparator();
  // The optional items exist only if the constructor made them; the separators around this group
  // stay valid either way because sending files is always there.
  if (has(Item::showPhone)) app->addAction(&action(Item::showPhone));
  app->addAction(&action(Item::sendFiles));
  if (has(Item::connectComputer)) app->addAction(&action(Item::connectComputer));
  app->addSeparator();
  app->addAction(&action(Item::hide));
  app->addSeparator();
  app->addAction(&action(Item::quit));

  QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
  edit->addAction(&action(Item::undo));
  edit->addAction(&action(Item::redo));
  edit->addSeparator();
  for (Item item : {Item::cut, Item::copy, Item::paste, Item::selectAll}) {
    edit->addAction(&action(item));
  }

  QMenu* windows = bar->addMenu(QStringLiteral("Window"));
  windows->addAction(&action(Item::minimize));
  windows->addAction(&action(Item::zoom));
  windows->addAction(&action(Item::fullScreen));
  windows->addSeparator();
  windows->addAction(&action(Item::close));
  windows->addSeparator();
  windows->addAction(&action(Item::bringAllToFront));
  // Catches changes that came without a move of focus, such as a new placement for the active
  // window.
  connect(windows, &QMenu::aboutToShow, this, [this] { updateWindowItems(); });

  if (placement.overTop) {
    // Over the window's own backdrop, across its width as it resizes.
    bar->setStyleSheet(QStringLiteral("QMenuBar { background: transparent; }"));
    // No layout manages this bar, so it gets its width here once, and eventFilter() keeps it as
    // wide as the window from then on.
    bar->setGeometry(0, 0, window.width(), bar->sizeHint().height());
    bar->raise();
    bar->show();  // a child made after its window showed stays hidden otherwise
    window.installEventFilter(this);
  } else if (QLayout* layout = window.layout()) {
    // The layout now positions the bar and reserves its height, which is why eventFilter() leaves
    // such a bar alone.
    layout->setMenuBar(bar);
  } else {
    bar->adjustSize();
  }
  carry(window);
  updateWindowItems();
  return bar;
}

// The filter sees only windows shown from now on, so those already on screen are given the actions
// directly.
void MenuActions::followWindows() {
  qApp->installEventFilter(this);
  for (QWidget* window : visibleWindows()) carry(*window);
}

bool MenuActions::allowsFullScreen(const QWidget* window) {
  if (!isOrdinaryWindow(window)) return false;
  const QVariant allowed = window->property(kFullScreenProperty);
  // An invalid value means that install() never ran for the window, as for a plain dialog: full
  // screen is then allowed.
  return !allowed.isValid() || allowed.toBool();
}

// Installed on single windows by install() and on the whole application by followWindows(), so it
// sees events of many objects and checks for a widget before casting. Handling one resize through
// both routes just sets the same geometry twice. It only observes: the event still reaches its
// target.
bool MenuActions::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && watched->isWidgetType()) {
    auto* window = static_cast<QWidget*>(watched);
    for (QMenuBar* bar : window->findChildren<QMenuBar*>(kBarName, Qt::FindDirectChildrenOnly)) {
      if (!window->layout() || window->layout()->menuBar() != bar) {
        bar->setGeometry(0, 0, window->width(), bar->height());
      }
    }
  }
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    // A window may be shown many times; carry() adds nothing on later rounds.
    if (isOrdinaryWindow(widget)) carry(*widget);
  }
  return QObject::eventFilter(watched, event);
}

void MenuActions::carry(QWidget& window) const {
  // One snapshot is enough, since ordered_ holds no action twice.
  const QList<QAction*> present = window.actions();
  for (QAction* action : ordered_) {
    if (!present.contains(action)) window.addAction(action);
  }
}

void MenuActions::updateWindowItems() {
  // With no active window the item is disabled, because allowsFullScreen() refuses null.
  action(Item::fullScreen).setEnabled(allowsFullScreen(QApplication::activeWindow()));
}

// Runs an edit command on the widget with keyboard focus, by name, so that any widget offering
// such a slot works without its class being known here. Without a focused widget nothing happens.
void MenuActions::forFocused(const char* slot) const {
  QWidget* focused = QApplication::focusWidget();
  if (!focused) return;
  // A selectable label has no such slots, and its own keys lose to the shortcuts: its selection
  // is copied and chosen here.
  if (auto* label = qobject_cast<QLabel*>(focused)) {
    if (!(label->textInteractionFlags() & Qt::TextSelectableByMouse)) return;
    const QByteArray name(slot);
    // Without a selection the clipboard keeps its content. The other edit commands do nothing on a
    // label.
    if (name == "copy" && label->hasSelectedText()) {
      QGuiApplication::clipboard()->setText(label->selectedText());
    } else if (name == "selectAll") {
      label->setSelection(0, static_cast<int>(label->text().size()));
    }
    return;
  }
  // The lookup wants a full signature and the call below only the name: "copy" is searched as
  // "copy()" and invoked as "copy". Looking first makes a widget without the slot a silent no-op
  // instead of a Qt warning.
  const QByteArray signature = QByteArray(slot) + "()";
  if (focused->metaObject()->indexOfMethod(signature.constData()) < 0) return;
  QMetaObject::invokeMethod(focused, slot);
}

}  // namespace tessaranth::ui
