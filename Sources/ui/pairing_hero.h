#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "base/clock.h"
#include "base/timer_handle.h"
#include "ui/host_ui.h"

class QBoxLayout;
class QLabel;

namespace tessaranth::ui {

class DotRing;
class GlowEffect;
class QrCodeView;
class VemButton;

// The card the main window shows while nothing is linked: this computer's pairing code in large
// type with how long it has left, a QR code of the pairing link for the phone app to scan, a
// short instruction, a button for a fresh code and one that copies the link for another computer
// (which has no camera). It holds no pairing logic: the code, its expiry and the link come from
// the host; it formats them, counts down once a second on the main queue's clock while shown,
// and encodes the QR code again only when the link changes; a tick redraws only the seconds and,
// when a dot goes out, the ring. Compact, it stacks the QR code above the details. The code takes
// the keyboard (to select and copy it) and then shows the buttons' focus ring around its text.
// GUI thread (the main queue).
class PairingHero : public QWidget {
 public:
  static constexpr double kCodeLifetime = 300;  // seconds: the ring's full length
  static constexpr Duration kTick = std::chrono::seconds(1);
  static constexpr Duration kCopiedFor = std::chrono::seconds(2);

  PairingHero(HostUi& host, bool compact, QWidget* parent = nullptr);

  void setCompact(bool compact);
  bool isCompact() const { return compact_; }

  // An 8-character code as XXXX-XXXX; any other length unchanged.
  static QString formatCode(const std::string& code);
  // Seconds until `expiresAt` at `now`, within 0…300: an expired code has none left, and a wall
  // clock set back cannot make the ring more than full.
  static double timeLeft(WallTime expiresAt, WallTime now);
  // "Renews in m:ss" for whole seconds of `left`.
  static QString countdownText(double left);
  // The instruction under the code: picking this computer under Nearby is mentioned only while
  // it is advertised there.
  static QString instruction(const HostAdvertisement& advertisement);

  // What the card shows now, for tests and the window.
  QLabel& code() const { return *code_; }
  QString countdown() const;
  double ringProgress() const;
  VemButton& newCodeButton() const { return *newCode_; }
  VemButton& copyButton() const { return *copy_; }
  QrCodeView& qrCode() const { return *qr_; }
  DotRing& ring() const { return *ring_; }
  QLabel& countdownLabel() const { return *countdown_; }
  QLabel& instructionLabel() const { return *instruction_; }
  const GlowEffect& codeGlow() const { return *codeGlow_; }
  // How often the QR code was encoded since the card was made.
  int encodings() const { return encodings_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void tick();
  void refreshCode();
  void refreshLink();
  void fitCode();
  // Where the code's focus ring runs, in the card's coordinates: around the code's text.
  QRectF codeRingArea() const;
  void copyLink();
  void setCopied(bool copied);

  HostUi& host_;
  bool compact_;
  bool copied_ = false;
  std::string shownLink_;
  int encodings_ = 0;
  ScopedTimer ticking_;

  QBoxLayout* layout_;
  QrCodeView* qr_;
  QWidget* details_;
  QLabel* code_;
  GlowEffect* codeGlow_;
  DotRing* ring_;
  QLabel* countdown_;
  QLabel* instruction_;
  VemButton* newCode_;
  VemButton* copy_;
};

}  // namespace tessaranth::ui
