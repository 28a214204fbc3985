#include "app/snapshot_mode.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QStyleFactory>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/signal_watch.h"
#include "app/viewer_side.h"
#include "base/main_queue.h"
#include "base/serial_queue.h"
#include "diagnosticsui/snapshot.h"
#include "diagnosticsui/still_clock.h"
#include "host/host_identity.h"
#include "host/host_port.h"
#include "host/host_state.h"
#include "host/phone_screen_control.h"
#include "host/preview_states.h"
#include "phone/phone_video.h"
#include "platform/atomic_file.h"
#include "ui/app_updater.h"
#include "ui/inert_host_ui.h"
#include "ui/main_window.h"
#include "ui/main_window_nav.h"
#include "ui/qt_main_queue.h"
#include "ui/vem.h"

namespace tessaranth {

namespace {

// Qt wants a private runtime folder; a fresh 0700 one for this run, under TMPDIR (else /tmp),
// removed afterwards with whatever Qt put in it.
class RuntimeFolder {
 public:
  RuntimeFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp") + "/tessaranth-snapshot-XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    chmod(pattern.c_str(), 0700);
    path_ = pattern;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeFolder() { remove(path_); }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;

  const std::string& path() const { return path_; }
  static void remove(const std::string& path) {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }

 private:
  std::string path_;
};

// Interrupted (SIGINT, SIGTERM, or SIGHUP when its terminal closes, unless they were ignored at
// start), the command lets the picture under way be written whole, takes its runtime folder away
// and then ends as the signal would have ended it. The drawing holds the main thread, so the
// signal is handled on a queue of its own.
class InterruptCleanup {
 public:
  explicit InterruptCleanup(const RuntimeFolder& runtime)
      : queue_(SerialQueue::make("tessaranth.snapshot.signals")),
        watch_(*queue_,
               [path = runtime.path()](int signal) {
                 // Held until the process is gone: no temporary file is left in the folder.
                 const AtomicFile::Hold hold = AtomicFile::holdWrites(std::chrono::seconds(5));
                 RuntimeFolder::remove(path);
                 std::signal(signal, SIG_DFL);
                 ::kill(::getpid(), signal);
               },
               {SIGINT, SIGTERM, SIGHUP}) {}

 private:
  std::shared_ptr<SerialQueue> queue_;
  SignalWatch watch_;
};

}  // namespace

std::optional<std::string> snapshotOutput(const EntryArguments& arguments) {
  return arguments.argument("--snapshot");
}

int runSnapshot(const std::vector<std::string>& arguments, const std::string& out) {
  RuntimeFolder runtime;
  const InterruptCleanup cleanup(runtime);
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
  // The viewer controller is made but not started: no browsing, no presence. Its store holds the
  // sample computers in memory only: the user's viewer.json is neither read nor written (nor its
  // folder made).
  ViewerSide viewer(ViewerSide::Parts{main, nullptr, state, nullptr, nullptr, nullptr,
                                      PrivateFiles::discarding()});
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
