#include "diagnosticsui/snapshot.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QImageWriter>
#include <QLayout>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <system_error>

#include "platform/atomic_file.h"
#include "ui/changelog_view.h"
#include "ui/connect_window.h"
#include "ui/main_window.h"
#include "ui/offscreen_render.h"
#include "wire/log.h"

namespace tessaranth {

namespace {

constexpr double kRatio = 2.0;

void say(const SnapshotSources& sources, const std::string& line) {
  if (sources.print) {
    sources.print(line);
    return;
  }
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void complain(const SnapshotSources& sources, const std::string& line) {
  if (sources.complain) {
    sources.complain(line);
    return;
  }
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

bool nothingRendered(const std::filesystem::path& to, const SnapshotSources& sources) {
  say(sources, "snapshot: nothing rendered for " + to.filename().string());
  return false;
}

// Layouts settle through posted requests, each of which may post the next one up.
void settleLayouts() {
  for (int round = 0; round < 4; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
}

// A number of points that makes a picture side: whole, at least 1 and within the pixel limit.
std::optional<int> pictureSide(double points) {
  if (!std::isfinite(points)) return std::nullopt;
  const double rounded = std::round(points);
  if (rounded < 1 || rounded * kRatio > ui::kOffscreenMaxSide) return std::nullopt;
  return static_cast<int>(rounded);
}

}  // namespace

int Snapshot::run(const std::vector<std::string>& arguments, const std::string& out,
                  const SnapshotSources& sources) {
  const SnapshotOptions options = SnapshotOptions::parse(arguments);
  if (!options.all) {
    std::error_code ignored;
    return window(options.state, options.size, std::filesystem::absolute(out, ignored), sources)
               ? 0
               : 1;
  }
  const std::filesystem::path folder = absoluteFolder(out);
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    complain(sources, "snapshot: could not make the folder " + folder.string() + " (" +
                          made.message() + ")");
  }
  // Every picture is tried, whatever became of the ones before.
  bool written = true;
  for (std::string_view state : SnapshotOptions::kStates) {
    for (int width : SnapshotOptions::kWidths) {
      written &= window(std::string(state), {static_cast<double>(width), 0},
                        folder / SnapshotOptions::fileName(state, width), sources);
    }
  }
  written &= window("linked", SnapshotOptions::kViewport, folder / "linked-viewport.png", sources);
  written &= window("changelog", {0, 0}, folder / "changelog.png", sources);
  for (std::string_view state : SnapshotOptions::kFixedStates) {
    written &= window(std::string(state), {0, 0}, folder / (std::string(state) + ".png"), sources);
  }
  written &= phoneFrames(folder, [&sources](const std::string& line) { complain(sources, line); });
  say(sources, "snapshot: " + folder.string());
  return written ? 0 : 1;
}

bool Snapshot::window(const std::string& state, SnapshotOptions::Size size,
                      const std::filesystem::path& to, const SnapshotSources& sources) {
  if (sources.previewHost) sources.previewHost(state == "changelog" ? "linked" : state);
  if (sources.previewViewer) sources.previewViewer(state == "setup");
  ui::HostUi& host = *sources.host;

  if (state == "connect") {
    if (!sources.viewer) return nothingRendered(to, sources);
    ui::ConnectWindow view(*sources.viewer, host.main(), nullptr, true);
    settleLayouts();
    view.resize(ui::ConnectWindow::kWidth, view.contentHeight(ui::ConnectWindow::kWidth));
    return write(view, std::nullopt, to, sources);
  }
  if (state == "changelog") {
    const std::int64_t build = host.build();
    ui::ChangelogView view(
        host.state().changelog.get(), build, build, [] {}, nullptr, true);
    return write(view, std::nullopt, to, sources);
  }

  const std::optional<int> width = pictureSide(size.width);
  if (!width) return nothingRendered(to, sources);
  // A height above 0 cuts the picture; 0, below or NaN keeps the view's own.
  std::optional<int> height;
  if (size.height > 0) {
    height = pictureSide(size.height);
    if (!height) return nothingRendered(to, sources);
  }
  ui::MainWindow::Options options;
  options.updater = sources.updater;
  options.viewer = sources.viewer;
  options.snapshotWidth = *width;
  ui::MainWindow view(host, *sources.nav, std::move(options));
  view.fitSnapshotHeight();
  // Shorter than the cut: the window stands at the cut's height, its content at the top.
  if (height && view.height() < *height) view.resize(*width, *height);
  return write(view, height, to, sources);
}

bool Snapshot::write(QWidget& view, std::optional<int> height, const std::filesystem::path& to,
                     const SnapshotSources& sources) {
  settleLayouts();
  if (QLayout* layout = view.layout()) layout->activate();
  QImage image = ui::renderOffscreen(view, kRatio);
  if (!image.isNull() && height) {
    const int pixels = static_cast<int>(*height * kRatio);
    if (pixels < image.height()) {
      image = image.copy(0, 0, image.width(), pixels);
      image.setDevicePixelRatio(kRatio);
    }
  }
  if (image.isNull()) return nothingRendered(to, sources);
  // A file that cannot be written costs that file alone; the others are still drawn.
  if (const std::optional<std::string> why = writePng(image, to)) {
    complain(sources, notWritten(to, *why));
    return false;
  }
  return true;
}

std::optional<std::string> Snapshot::writePng(const QImage& image,
                                              const std::filesystem::path& to) {
  // Encoded in memory first, so that a file that cannot be written is told by the system's own
  // error, not by the image library's words.
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) return "the picture could not be encoded as PNG";
  }
  // Whole or not at all: a picture that cannot be written (a full disk) leaves the one before it.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png.constData()),
                                            static_cast<std::size_t>(png.size()));
  if (const std::optional<FileError> error =
          AtomicFile::write(to, bytes, AtomicFile::Access::usual, Log::info)) {
    return error->code.message();
  }
  return std::nullopt;
}

std::string Snapshot::notWritten(const std::filesystem::path& to, const std::string& why) {
  return "snapshot: could not write " + to.string() + " (" + why + ")";
}

std::filesystem::path Snapshot::absoluteFolder(const std::string& out) {
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::absolute(out, ignored).lexically_normal();
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace tessaranth
