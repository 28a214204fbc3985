#pragma once

#include <QImage>
#include <QSizeF>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosticsui/snapshot_options.h"
#include "phone/phone_chrome_model.h"
#include "phone/phone_geometry.h"
#include "ui/app_updater.h"
#include "ui/host_ui.h"
#include "ui/main_window_nav.h"
#include "ui/viewer_port.h"

class QWidget;

namespace tessaranth {

// What the snapshot pictures are drawn from: the windows' host and viewer sides over sample
// state, and the steps that put a state's sample into them. Nothing runs behind them: no
// controller, listener or browser.
struct SnapshotSources {
  ui::HostUi* host = nullptr;  // required
  // Fills the host's published state with the sample of a state name.
  std::function<void(const std::string& state)> previewHost;
  ui::ViewerPort* viewer = nullptr;  // required for the connect view
  // Fills the viewer's published state: no computers (`empty`) or the sample ones.
  std::function<void(bool empty)> previewViewer;
  ui::AppUpdater* updater = nullptr;
  ui::MainWindowNav* nav = nullptr;  // required
  // One line of standard output; empty: printed to stdout.
  std::function<void(const std::string& line)> print;
  // One line of standard error (a file that was not written); empty: printed to stderr.
  std::function<void(const std::string& line)> complain;
};

// The snapshot command: the application's windows in fixed sample states and sample phone frames,
// drawn off screen at two pixels per point and written as PNG files, without a window, a network
// or a phone. Nothing stops it early: a picture that cannot be drawn prints one line, a file that
// cannot be written (a missing folder, no permission) costs that file alone and is named on
// standard error; either makes the exit status 1. A picture whose side would pass 16,384 pixels
// is not drawn. GUI thread (a QApplication exists).
class Snapshot {
 public:
  Snapshot() = delete;

  // The command: every state into the folder `out` with "--all" (then one line, "snapshot: " and
  // the folder's absolute path), else one state at one size into the file `out`. Returns the
  // exit status: 0 when every file was written, else 1.
  static int run(const std::vector<std::string>& arguments, const std::string& out,
                 const SnapshotSources& sources);

  // One window state into `to`: the state's sample handed to the host ("linked" for
  // "changelog") and to the viewer (no computers for "setup"), then the view: the connect view
  // or the release notes at their own size, else the main window at the size's width, cut to the
  // top `height` points when the height is above 0, else at its full height. True when the file
  // was written.
  static bool window(const std::string& state, SnapshotOptions::Size size,
                     const std::filesystem::path& to, const SnapshotSources& sources);

  // Renders the laid-out `view` (cut to `height` points when given) and writes it to `to`; no
  // picture: the "nothing rendered" line; a file not written: the line naming it. True when the
  // file was written.
  static bool write(QWidget& view, std::optional<int> height, const std::filesystem::path& to,
                    const SnapshotSources& sources);

  // The nine sample phone frames into `folder`, going on past what cannot be drawn or written:
  // the line naming each such file goes to `complain` (when set). True when all nine were written.
  static bool phoneFrames(const std::filesystem::path& folder,
                          const std::function<void(const std::string& line)>& complain = {});
  // One phone frame of outer size `size` (points, body included) with a 40-point margin, at two
  // pixels per point: the body, a sample home screen, the overlay's status card when given, the
  // cutouts. A null image when the bitmap cannot be made (or would pass 16,384 pixels a side).
  static QImage frame(const PhoneShape& shape, QSizeF size, PhoneChromeModel* overlay);

  // One sample phone: its file's name without ".png", its shape and its screen's short side.
  struct PhoneSample {
    std::string name;
    PhoneShape shape;
    double shortSide = 0;
  };
  // The nine samples in the order they are drawn.
  static std::vector<PhoneSample> phoneSamples();
  // The frame's outer size for a sample: the screen from the short side and the aspect, grown by
  // the bezel (the short side times the bezel fraction) on every side.
  static QSizeF frameSize(const PhoneShape& shape, double shortSide);

  // A new chrome model named for the sample `name` with the sample's state: "phone-cover" stopped,
  // the "phone-locked…" ones locked (remembered, or with the phone's refusal, by name). True when
  // the sample carries the status card over its screen.
  static bool sampleChrome(std::string_view name, PhoneChromeModel& model);

  // The sample displays of the phone frames.
  enum class SampleDisplay { open, turned, halfOpen, cover };
  static PhoneGeometry sampleDisplay(SampleDisplay display);

  // The absolute path of `out` without "." and ".." steps or a trailing slash.
  static std::filesystem::path absoluteFolder(const std::string& out);
  // Writes `image` as PNG, replacing the file only once the new one is whole and on the disk;
  // when it could not, why, in a few words of our own ("No such file or directory"), and the file
  // that was there stays as it was.
  static std::optional<std::string> writePng(const QImage& image, const std::filesystem::path& to);
  // "snapshot: could not write <path> (<why>)".
  static std::string notWritten(const std::filesystem::path& to, const std::string& why);
};

}  // namespace tessaranth
