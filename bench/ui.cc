// Drawing cost of the windows' pieces, offscreen at ratio 2 (a high-density screen).
//
// Prints `latency ui-qr-card <median ms> <p95 ms>`: encoding a 200-byte pairing link and painting
// its 176-point card with the glow, and `latency ui-plain-fill <median ms> <p95 ms>`: one fill of
// the same image, the floor that any painting into it pays.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "report.h"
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
  return 0;
}
