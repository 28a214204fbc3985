#include "app/snapshot_mode.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QStyleFactory>
#include <memory>

#include "app/viewer_side.h"
#include "base/main_queue.h"
#include "diagnosticsui/snapshot.h"
#include "diagnosticsui/still_clock.h"
#include "host/host_identity.h"
#include "host/host_port.h"
#include "host/host_state.h"
#include "host/phone_screen_control.h"
#include "host/preview_states.h"
#include "phone/phone_video.h"
#include "ui/app_updater.h"
#include "ui/inert_host_ui.h"
#include "ui/main_window.h"
#include "ui/main_window_nav.h"
#include "ui/qt_main_queue.h"
#include "ui/vem.h"

namespace tessaranth {

namespace {

// Qt wants a private runtime folder; a fresh 0700 one for this run, removed afterwards.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    std::string pattern = "/tmp/tessaranth-snapshot-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    chmod(pattern.c_str(), 0700);
    path_ = pattern;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

 private:
  std::string path_;
};

}  // namespace

std::optional<std::string> snapshotOutput(const EntryArguments& arguments) {
  return arguments.argument("--snapshot");
}

int runSnapshot(const std::vector<std::string>& arguments, const std::string& out) {
  RuntimeFolder runtime;
  // Off screen whatever the session offers: no display is needed. Qt keeps argc and argv.
  std::vector<std::string> qtArguments = {arguments.empty() ? "tessaranth" : arguments.front(),
                                          "-platform", "offscreen"};
  std::vector<char*> argv;
  for (std::string& argument : qtArguments) argv.push_back(argument.data());
  int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  QApplication application(argc, argv.data());
  QApplication::setApplicationName(QStringLiteral("Vembarlow"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(ui::MainWindow::darkPalette());
  ui::Vem::registerBundledFonts();
  // Text without a face of its own takes a bundled one too, never the machine's.
  QApplication::setFont(ui::vemFont(QStringLiteral("Inter"), 13));

  const std::shared_ptr<Clock> clock = StillClock::atPresent();
  auto main = std::make_shared<MainQueue>(clock);
  ui::QtMainQueue pump(*main);
  auto state = std::make_shared<HostState>();
  const HostIdentity identity = HostIdentity::current();

  // The phone screen feature derives the phone panel's state from the sample; no phone is there
  // to reach.
  PhoneScreenControl::Dependencies phoneParts;
  phoneParts.main = main;
  phoneParts.state = state;
  phoneParts.video = PhoneVideo::make(main);
  const std::shared_ptr<PhoneScreenControl> phone = PhoneScreenControl::make(std::move(phoneParts));

  // A fixed sample identity in the pairing link: the pictures show no key of this computer.
  ui::InertHostUi host(
      *state, *main,
      {identity.hostName, identity.version, identity.build, HostPort::kDefault, Bytes(16, 0)});
  // The viewer controller is made but not started: no browsing, no presence.
  ViewerSide viewer(ViewerSide::Parts{main, nullptr, state, nullptr, nullptr, nullptr});
  ui::AppUpdater updater;
  ui::MainWindowNav nav;

  PreviewSources previews;
  previews.clock = clock.get();
  previews.version = identity.version;
  previews.build = identity.build;
  previews.phone = phone.get();

  SnapshotSources sources;
  sources.host = &host;
  sources.previewHost = [&](const std::string& name) { preview(name, *state, previews); };
  sources.viewer = &viewer;
  sources.previewViewer = [&viewer](bool empty) { viewer.controller().preview(empty); };
  sources.updater = &updater;
  sources.nav = &nav;
  return Snapshot::run(arguments, out, sources);
}

}  // namespace tessaranth
