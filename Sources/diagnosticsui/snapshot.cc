#include "diagnosticsui/snapshot.h"

#include <QCoreApplication>
#include <QEvent>
#include <QImageWriter>
#include <QLayout>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>

#include "ui/changelog_view.h"
#include "ui/connect_window.h"
#include "ui/main_window.h"
#include "ui/offscreen_render.h"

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

void nothingRendered(const std::filesystem::path& to, const SnapshotSources& sources) {
  say(sources, "snapshot: nothing rendered for " + to.filename().string());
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
    window(options.state, options.size, std::filesystem::absolute(out, ignored), sources);
    return 0;
  }
  const std::filesystem::path folder = absoluteFolder(out);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  for (std::string_view state : SnapshotOptions::kStates) {
    for (int width : SnapshotOptions::kWidths) {
      window(std::string(state), {static_cast<double>(width), 0},
             folder / SnapshotOptions::fileName(state, width), sources);
    }
  }
  window("linked", SnapshotOptions::kViewport, folder / "linked-viewport.png", sources);
  window("changelog", {0, 0}, folder / "changelog.png", sources);
  for (std::string_view state : SnapshotOptions::kFixedStates) {
    window(std::string(state), {0, 0}, folder / (std::string(state) + ".png"), sources);
  }
  phoneFrames(folder);
  say(sources, "snapshot: " + folder.string());
  return 0;
}

void Snapshot::window(const std::string& state, SnapshotOptions::Size size,
                      const std::filesystem::path& to, const SnapshotSources& sources) {
  if (sources.previewHost) sources.previewHost(state == "changelog" ? "linked" : state);
  if (sources.previewViewer) sources.previewViewer(state == "setup");
  ui::HostUi& host = *sources.host;

  if (state == "connect") {
    if (!sources.viewer) {
      nothingRendered(to, sources);
      return;
    }
    ui::ConnectWindow view(*sources.viewer, host.main(), nullptr, true);
    settleLayouts();
    view.resize(ui::ConnectWindow::kWidth, view.contentHeight(ui::ConnectWindow::kWidth));
    write(view, std::nullopt, to, sources);
    return;
  }
  if (state == "changelog") {
    const std::int64_t build = host.build();
    ui::ChangelogView view(
        host.state().changelog.get(), build, build, [] {}, nullptr, true);
    write(view, std::nullopt, to, sources);
    return;
  }

  const std::optional<int> width = pictureSide(size.width);
  if (!width) {
    nothingRendered(to, sources);
    return;
  }
  // A height above 0 cuts the picture; 0, below or NaN keeps the view's own.
  std::optional<int> height;
  if (size.height > 0) {
    height = pictureSide(size.height);
    if (!height) {
      nothingRendered(to, sources);
      return;
    }
  }
  ui::MainWindow::Options options;
  options.updater = sources.updater;
  options.viewer = sources.viewer;
  options.snapshotWidth = *width;
  ui::MainWindow view(host, *sources.nav, std::move(options));
  view.fitSnapshotHeight();
  // Shorter than the cut: the window stands at the cut's height, its content at the top.
  if (height && view.height() < *height) view.resize(*width, *height);
  write(view, height, to, sources);
}

void Snapshot::write(QWidget& view, std::optional<int> height, const std::filesystem::path& to,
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
  if (image.isNull()) {
    nothingRendered(to, sources);
    return;
  }
  // A file that cannot be written costs that file alone, without a word.
  writePng(image, to);
}

bool Snapshot::writePng(const QImage& image, const std::filesystem::path& to) {
  QImageWriter writer(QString::fromStdString(to.string()), "png");
  return writer.write(image);
}

std::filesystem::path Snapshot::absoluteFolder(const std::string& out) {
  std::error_code ignored;
  std::filesystem::path path = std::filesystem::absolute(out, ignored).lexically_normal();
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace tessaranth
