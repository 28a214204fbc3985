#pragma once

#include <QString>
#include <QWidget>

#include "host/host_state.h"
#include "ui/host_ui.h"

class QHBoxLayout;

namespace tessaranth::ui {

class ElidedLabel;
class Legend;
class SegmentBar;
class VemButton;

// The card at the top of the main window while a peer is linked: who is on the other end (a
// phone, or a computer viewing this one), the stream's frame rate, throughput and latency as they
// are published once a second, the throughput against the stream's target as a meter, the
// picture's size and codec, the route, and "Disconnect". The link is the one it was made for (a
// new link makes a new card); the figures follow the published statistics and latency. A change
// of them repaints only this card: the figures keep their size whatever they read, and the card
// itself paints their glows, which reach past the figures but not past the card. Digits change
// in place (no rolling transition). Names are plain text, cut in the middle to fit, and never
// widen the window. GUI thread (the main queue).
class LinkedHero : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 20;
  static constexpr int kPadding = 24;
  static constexpr int kSpacing = 16;
  static constexpr qreal kTickLength = 12;
  static constexpr qreal kTickInset = 8;
  static constexpr qreal kValueSize = 38;
  static constexpr qreal kCaptionSize = 10.5;
  static constexpr int kSegments = 40;

  LinkedHero(HostUi& host, HostLink link, QWidget* parent = nullptr);

  // The figures as the card shows them.
  static QString label(const HostLink& link);
  static QString disconnectToolTip(const HostLink& link);
  // The latency: the phone's reported figure when above 0, else the round trip rounded half away
  // from zero when above 0, else an en dash; its unit names the peer only for a reported figure.
  static QString latencyValue(int phoneLatencyMs, double rttMs);
  static QString latencyUnit(const HostLink& link, int phoneLatencyMs);
  // Megabits per second with one decimal, as "%.1f" gives it.
  static QString throughputText(double mbps);
  static double meterValue(const StreamStats& stats);
  static QString pictureText(const StreamStats& stats);
  static QString routeText(const HostLink& link);

  const HostLink& link() const { return link_; }
  // What the card shows now, for tests and the window's keyboard order.
  const Legend& labelView() const { return *label_; }
  const ElidedLabel& nameView() const { return *name_; }
  VemButton& disconnectButton() const { return *disconnect_; }
  QString fpsText() const;
  QString mbpsText() const;
  QString latencyText() const;
  QString latencyUnitText() const;
  const SegmentBar& meter() const { return *meter_; }
  QString pictureLine() const;
  const ElidedLabel& route() const { return *route_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // One line of text whose size never follows its text, so that a new figure repaints it alone
  // and asks for no new layout.
  class Figure;
  struct Readout {
    Figure* value;
    Figure* unit;
  };
  Readout addReadout(QHBoxLayout* row, const QString& unit, const QString& widest);
  void refreshFigures();
  // Where a value's glow reaches, in the card.
  QRect glowRect(const Figure& value) const;

  HostUi& host_;
  const HostLink link_;
  Legend* label_;
  ElidedLabel* name_;
  VemButton* disconnect_;
  Readout fps_;
  Readout mbps_;
  Readout latency_;
  SegmentBar* meter_;
  Figure* picture_;
  ElidedLabel* route_;
};

}  // namespace tessaranth::ui
