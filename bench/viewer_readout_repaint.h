#pragma once

// The viewer bar's readout against whole-window repaints: a 1600 × 1000 viewer window (the bar
// row above a picture-sized area that paints a full gradient, standing for the picture). Ours: a
// new readout on the session until the readout line's paint has happened (the leading bar alone
// repaints). The reference: a repaint of the whole window. Prints "ratio viewer-readout-repaint
// <readout changes per second / window repaints per second>", at least 5. Needs a QApplication.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

#include "report.h"
#include "support/viewer_session_rig.h"
#include "ui/legend.h"
#include "viewerwindow/viewer_bar_leading.h"
#include "viewerwindow/viewer_bar_row.h"

namespace tessaranth::bench {

namespace readout_repaint {

// Counts the paints of the widgets it watches.
class PaintCounter final : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Paints its whole rectangle, as the picture does.
class PictureArea final : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), height());
    gradient.setColorAt(0, QColor(20, 40, 90));
    gradient.setColorAt(1, QColor(200, 120, 40));
    painter.fillRect(rect(), gradient);
    ++paints;
  }
};

}  // namespace readout_repaint

inline void readoutRepaintRatio() {
  using namespace readout_repaint;
  test::ViewerSessionRig rig;
  rig.online();
  QWidget window;
  window.resize(1600, 1000);
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* bar = new ui::ViewerBarRow(rig.session, {});
  auto* picture = new PictureArea;
  column->addWidget(bar);
  column->addWidget(picture, 1);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    std::fprintf(stderr, "viewer window: the readout bench's window was never exposed\n");
    std::exit(1);
  }
  QCoreApplication::processEvents();

  PaintCounter readoutPaints;
  PaintCounter trailingPaints;
  bar->leading().readout().installEventFilter(&readoutPaints);
  bar->trailing().installEventFilter(&trailingPaints);
  ViewerSession::Readout readout;
  readout.rttMs = 12.5;
  readout.latencyMs = 21;
  readout.p95Ms = 34;
  readout.width = 2560;
  readout.height = 1600;
  readout.codec = "H.264";
  int fps = 0;
  constexpr int kChanges = 200;
  constexpr int kRepaints = 40;

  auto readoutRate = [&](bool) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kChanges; ++i) {
      readout.fps = 30 + (++fps % 30);
      readout.latencyMs = 15 + fps % 7;
      const int before = readoutPaints.paints;
      rig.session->readout.set(readout);
      while (readoutPaints.paints == before) QCoreApplication::processEvents();
    }
    return kChanges / (clock.nsecsElapsed() / 1e9);
  };
  auto windowRate = [&](bool) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kRepaints; ++i) {
      const int before = picture->paints;
      window.update();
      while (picture->paints == before) QCoreApplication::processEvents();
    }
    return kRepaints / (clock.nsecsElapsed() / 1e9);
  };
  const int picturePaints = picture->paints;
  const int trailingBefore = trailingPaints.paints;
  readoutRate(true);
  if (picture->paints != picturePaints || trailingPaints.paints != trailingBefore) {
    std::fprintf(stderr, "viewer window: a readout change repainted more than the leading bar\n");
    std::exit(1);
  }
  compareRates("viewer-readout-repaint", "readout changes", "window repaints", readoutRate,
               windowRate, 5);
}

}  // namespace tessaranth::bench
