#include "app/app_shell.h"

#include <QApplication>
#include <QStyleFactory>
#include <QThreadPool>
#include <cstdlib>

#include "ui/main_window.h"
#include "ui/qt_main_queue.h"
#include "ui/vem.h"

namespace tessaranth {

AppShell::AppShell(MainQueue& main, std::unique_ptr<ui::HostUi> host, Options options)
    : options_(std::move(options)) {
  // Qt keeps argc and argv for its whole life: they live here.
  arguments_ = {"tessaranth"};
  if (!std::getenv("QT_QPA_PLATFORM")) {
    // The host captures and posts through X: its windows belong on the same X display, also
    // where the session would offer Wayland.
    arguments_.insert(arguments_.end(), {"-platform", "xcb"});
  }
  for (auto& argument : arguments_) argv_.push_back(argument.data());
  argc_ = static_cast<int>(argv_.size());
  argv_.push_back(nullptr);
  application_ = std::make_unique<QApplication>(argc_, argv_.data());
  QApplication::setApplicationName(QStringLiteral("Vembarlow"));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(ui::MainWindow::darkPalette());
  ui::Vem::registerBundledFonts();
  pump_ = std::make_unique<ui::QtMainQueue>(main);
  host_ = std::move(host);
  viewer_ = std::move(options_.viewer);
}

AppShell::~AppShell() {
  if (window_) window_->saveFrame();
  // The window goes first: it still reads the host's state while it is destroyed.
  window_.reset();
  viewer_.reset();
  host_.reset();
  pump_.reset();
  application_.reset();
}

void AppShell::launch() {
  if (!options_.developer) {
    showWindow(true);
    return;
  }
  if (options_.showWindow) {
    // Sized before it shows, so that it maps once, at its place and size.
    ensureWindow().applyDeveloperSize(*options_.showWindow);
    showWindow(false);
  }
}

void AppShell::showWindow(bool activate) { ensureWindow().showWindow(activate); }

ui::MainWindow& AppShell::ensureWindow() {
  if (!window_) {
    ui::MainWindow::Options windowOptions;
    if (!options_.developer) windowOptions.frameMemory = options_.defaults;
    windowOptions.updater = options_.updater;
    windowOptions.viewer = viewer_.get();
    window_ = std::make_unique<ui::MainWindow>(*host_, nav_, std::move(windowOptions));
  }
  return *window_;
}

int AppShell::exec() {
  const int status = QApplication::exec();
  // Qt paints large areas on its global thread pool, whose threads would otherwise end only
  // among the program's statics, still leaving as the process exits.
  QThreadPool::globalInstance()->waitForDone();
  return status;
}

void AppShell::quit() { QApplication::quit(); }

}  // namespace tessaranth
