// Drawing cost of the windows' pieces, offscreen at ratio 2 (a high-density screen).
//
// Prints `latency ui-qr-card <median ms> <p95 ms>`: encoding a 200-byte pairing link and painting
// its 176-point card with the glow, and `latency ui-plain-fill <median ms> <p95 ms>`: one fill of
// the same image, the floor that any painting into it pays.
//
// Prints `ratio ui-countdown-tick <value>`: the pairing card's 1 s countdown tick against the
// dearest redraw it can cause, a new code (its QR code encoded again) and the whole card painted:
// above 1 the redraw fits within one tick.
//
// Prints `ratio ui-stats-repaint <value>`: drawing the whole 1200 × 900 main window of a linked
// host against what one change of the stream statistics costs (the change published, the card's
// figures set and the part of the card they cover repainted through the window's backing store):
// the figure says how many such updates one full repaint costs.
//
// Prints `ratio ui-transfer-progress <value>`: making the files panel anew for 20 transfers and
// painting it, against one progress report of the sending one, which repaints that row alone.
//
// Prints `ratio ui-pairing-ring <value>`: drawing the whole connect window (three paired
// computers, two nearby, an attempt running) against one 60 Hz frame of its pairing ring, which
// repaints the ring's square alone through the window's backing store.
//
// Prints `latency ui-peer-text-1mb <median ms> <p95 ms>`: the phone window's status card shown
// and refreshed with a phone name of 1 MB (the name changing each round, the card laid out and
// painted), which its labels must handle from a bounded prefix; the goal is a median below 5 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "phonewindow/phone_status_card.h"
#include "report.h"
#include "support/ui/fake_host_ui.h"
#include "support/ui/fake_viewer_port.h"
#include "ui/connect_window.h"
#include "ui/files_panel.h"
#include "ui/host_ui.h"
#include "ui/linked_hero.h"
#include "ui/main_window.h"
#include "ui/pairing_hero.h"
#include "ui/pairing_panel.h"
#include "ui/qr_code_view.h"
#include "ui/vem.h"

namespace tessaranth {
namespace {

constexpr int kCard = 176;
constexpr int kMargin = 40;  // room for the glow
constexpr qreal kRatio = 2.0;

QString pairingLink() {
  QString link = QStringLiteral("tessaranth://pair?host=studio-computer&code=482913&key=");
  while (link.size() < 200) link += QLatin1Char('A' + link.size() % 26);
  return link.left(200);
}

QImage targetImage() {
  QImage image(QSize(kCard + 2 * kMargin, kCard + 2 * kMargin) * kRatio,
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(kRatio);
  return image;
}

double millisSince(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

// One card: a new view (the encoding) painted with its glow into the reused image.
double qrCardOnce(QWidget& host, QImage& image, const QString& link) {
  QElapsedTimer timer;
  timer.start();
  auto view = std::make_unique<ui::QrCodeView>(link, 10, 14, &host);
  view->setGeometry(kMargin, kMargin, kCard, kCard);
  image.fill(Qt::transparent);
  host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return millisSince(timer);
}

double plainFillOnce(QImage& image) {
  QElapsedTimer timer;
  timer.start();
  QPainter painter(&image);
  painter.fillRect(QRectF(0, 0, image.width() / kRatio, image.height() / kRatio),
                   ui::Vem::canvas());
  painter.end();
  return millisSince(timer);
}

void BM_QrCard(benchmark::State& state) {
  QWidget host;
  host.resize(kCard + 2 * kMargin, kCard + 2 * kMargin);
  QImage image = targetImage();
  const QString link = pairingLink();
  for (auto _ : state) state.SetIterationTime(qrCardOnce(host, image, link) / 1000.0);
}
BENCHMARK(BM_QrCard)->UseManualTime();

void printLatencies() {
  QWidget host;
  host.resize(kCard + 2 * kMargin, kCard + 2 * kMargin);
  QImage image = targetImage();
  const QString link = pairingLink();
  std::vector<double> card, fill;
  qrCardOnce(host, image, link);
  plainFillOnce(image);
  for (int i = 0; i < 200; ++i) {
    card.push_back(qrCardOnce(host, image, link));
    fill.push_back(plainFillOnce(image));
  }
  bench::printLatency("ui-qr-card", card);
  bench::printLatency("ui-plain-fill", fill);
}

// The pairing card's countdown tick against its dearest redraw: a new code on every round.
void printCountdownTick() {
  ui::testing::FakeHostUi host;
  host.state().addresses = std::vector<std::string>{"192.168.1.23", "10.0.0.7"};
  ui::PairingHero hero(host, false);
  hero.setPalette(QPalette(ui::Vem::canvas()));
  hero.resize(552, hero.sizeHint().height());
  QImage image(hero.size() * kRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(kRatio);
  std::vector<double> redraws;
  for (int round = 0; round < 201; ++round) {
    QElapsedTimer timer;
    timer.start();
    static constexpr std::string_view kSymbols = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string code = "K7MX3Q";
    code += kSymbols[(round / 32) % 32];
    code += kSymbols[round % 32];
    host.issueCode(code);
    image.fill(Qt::transparent);
    hero.render(&image);
    if (round > 0) redraws.push_back(millisSince(timer));  // the first one warms up
  }
  const double redraw = bench::median(redraws);
  std::fprintf(stderr, "ui-countdown-tick: a redraw with a new QR code takes %.2f ms\n", redraw);
  std::printf("ratio ui-countdown-tick %.3f\n", 1000.0 / redraw);
  std::fflush(stdout);
}

// The main window of a linked host with a phone and two computers paired, shown offscreen.
void printStatsRepaint() {
  ui::testing::FakeHostUi host;
  host.finishSetup();
  PairedDevice studio;
  studio.id = "0123456789abcdef0123456789abcdef";
  studio.name = "studio";
  studio.kind = "linux";
  std::vector<PairedDevice> devices = host.state().devices.get();
  devices.push_back(studio);
  host.state().devices = devices;
  host.state().link = ui::testing::FakeHostUi::link("Pixel 8");
  ui::MainWindowNav nav;
  ui::MainWindow window(host, nav, ui::MainWindow::Options{});
  window.resize(1200, 900);
  window.show();
  // The first layout settles over a few passes.
  for (int i = 0; i < 10; ++i) QApplication::processEvents();

  // The whole window drawn again, as an exposure of it would be, at the screen's density.
  QImage image(window.size() * window.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(window.devicePixelRatioF());
  StreamStats stats;
  stats.targetMbps = 20;
  stats.width = 1920;
  stats.height = 1080;
  stats.codec = "HEVC";
  std::vector<double> full, update;
  for (int round = 0; round < 101; ++round) {
    QElapsedTimer timer;
    timer.start();
    image.fill(Qt::transparent);
    window.render(&image);
    const double whole = millisSince(timer);

    stats.fps = 30 + round % 31;
    stats.mbps = 5 + (round % 50) / 10.0;
    stats.rttMs = 10 + round % 7;
    timer.restart();
    host.state().stats = stats;
    QApplication::processEvents();
    const double card = millisSince(timer);
    if (round > 0) {  // the first round warms up
      full.push_back(whole);
      update.push_back(card);
    }
  }
  const double wholeMs = bench::median(full);
  const double cardMs = bench::median(update);
  std::fprintf(stderr, "ui-stats-repaint: whole window %.2f ms, statistics update %.2f ms\n",
               wholeMs, cardMs);
  std::printf("ratio ui-stats-repaint %.3f\n", wholeMs / cardMs);
  std::fflush(stdout);
}

// The files panel with 20 transfers while one of them sends: a progress report against making
// the whole panel anew for the list, each painted on the offscreen screen.
std::vector<FileItem> twentyTransfers(std::uint64_t sent) {
  std::vector<FileItem> items;
  for (int i = 0; i < 20; ++i) {
    FileItem item;
    item.id = "o" + std::to_string(i);
    item.name = "holiday photo " + std::to_string(i) + ".jpg";
    item.size = 8'000'000;
    item.toPhone = true;
    item.done = i == 0 ? sent : (i < 10 ? item.size : 0);
    item.state = i == 0 ? FileItem::State::sending()
                        : (i < 10 ? FileItem::State::done() : FileItem::State::waiting());
    items.push_back(std::move(item));
  }
  return items;
}

void printTransferProgress() {
  ui::testing::FakeHostUi host;
  host.state().link = ui::testing::FakeHostUi::link("Pixel 8");
  host.state().transfers = twentyTransfers(0);
  QWidget screen;
  screen.setPalette(QPalette(ui::Vem::canvas()));
  screen.resize(520, 1400);
  screen.show();
  auto* kept = new ui::FilesPanel(host, &screen);
  kept->setGeometry(20, 20, 480, kept->heightForWidth(480));
  kept->show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();

  std::vector<double> rebuilds, progress;
  for (int round = 0; round < 101; ++round) {
    QElapsedTimer timer;
    timer.start();
    {
      ui::FilesPanel fresh(host, &screen);
      fresh.setGeometry(20, 20, 480, fresh.heightForWidth(480));
      fresh.show();
      QApplication::processEvents();
    }
    QApplication::processEvents();
    const double rebuild = millisSince(timer);

    timer.restart();
    host.state().transfers = twentyTransfers(static_cast<std::uint64_t>(round + 1) * 50'000);
    QApplication::processEvents();
    const double report = millisSince(timer);
    if (round > 0) {  // the first round warms up
      rebuilds.push_back(rebuild);
      progress.push_back(report);
    }
  }
  const double rebuildMs = bench::median(rebuilds);
  const double progressMs = bench::median(progress);
  std::fprintf(stderr,
               "ui-transfer-progress: rebuilding 20 rows %.2f ms, one progress report %.2f ms\n",
               rebuildMs, progressMs);
  std::printf("ratio ui-transfer-progress %.3f\n", rebuildMs / progressMs);
  std::fflush(stdout);
}

// The connect window while a pairing runs: a full repaint against one frame of the ring.
void printPairingRing() {
  ui::testing::FakeViewerPort viewer;
  std::vector<ViewerHost> hosts;
  for (const char* name : {"Studio", "Box", "Attic"}) {
    hosts.push_back(ui::testing::FakeViewerPort::host(std::string(31, '0') + name[0], name,
                                                      name[0] == 'B' ? "linux" : ""));
  }
  viewer.state().hosts = hosts;
  viewer.state().nearby = {ui::testing::FakeViewerPort::computer(std::string(31, '1') + "a", "Den"),
                           ui::testing::FakeViewerPort::computer(std::string(31, '1') + "b", "Lab",
                                                                 HostSystem::gnome())};
  ui::ConnectWindow window(viewer, *viewer.queue);
  window.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  viewer.answer = {true, "", std::chrono::hours(1)};
  window.pairingPanel().linkField().setText(QStringLiteral("192.168.1.40"));
  window.pairingPanel().pair();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();

  QImage image(window.size() * window.devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(window.devicePixelRatioF());
  std::vector<double> full, frame;
  for (int round = 0; round < 201; ++round) {
    QElapsedTimer timer;
    timer.start();
    image.fill(Qt::transparent);
    window.render(&image);
    const double whole = millisSince(timer);

    timer.restart();
    viewer.queue->advance(ui::PairingPanel::kFrame);
    QApplication::processEvents();
    const double ring = millisSince(timer);
    if (round > 0) {  // the first round warms up
      full.push_back(whole);
      frame.push_back(ring);
    }
  }
  const double wholeMs = bench::median(full);
  const double frameMs = bench::median(frame);
  std::fprintf(stderr, "ui-pairing-ring: whole window %.2f ms, one ring frame %.3f ms\n", wholeMs,
               frameMs);
  std::printf("ratio ui-pairing-ring %.3f\n", wholeMs / frameMs);
  std::fflush(stdout);
}

// A phone card showing a 1 MB name, refreshed with another 1 MB name each round.
void printPeerText1mb() {
  PhoneChromeModel model;
  model.screen = PhoneScreen(PhoneScreen::Kind::ready);
  ui::PhoneStatusCard card(model, {});
  card.resize(360, 640);
  card.show();
  QImage image(card.size() * kRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(kRatio);
  std::vector<std::string> names;
  for (char c : {'W', 'i'}) {
    std::string name;
    name.reserve(1 << 20);
    while (name.size() < (1u << 20)) name += std::string(7, c) + ' ';
    names.push_back(std::move(name));
  }
  std::vector<double> refreshes;
  for (int round = 0; round < 101; ++round) {
    QElapsedTimer timer;
    timer.start();
    model.name = names[round % 2];
    QApplication::processEvents();
    card.render(&image);
    if (round > 0) refreshes.push_back(millisSince(timer));
  }
  bench::printLatency("ui-peer-text-1mb", refreshes);
}

}  // namespace
}  // namespace tessaranth

int main(int argc, char** argv) {
  // The bench runner sets no platform, and the bench must not draw on a display it inherits.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  tessaranth::ui::Vem::registerBundledFonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  tessaranth::printLatencies();
  tessaranth::printCountdownTick();
  tessaranth::printStatsRepaint();
  tessaranth::printTransferProgress();
  tessaranth::printPairingRing();
  tessaranth::printPeerText1mb();
  return 0;
}
