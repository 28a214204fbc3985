#pragma once

#include <QString>
#include <cstdint>
#include <functional>

#include "ui/host_ui.h"
#include "ui/panel.h"

class QLabel;

namespace tessaranth::ui {

class Legend;
class PanelRow;
class QrCodeView;
class VemButton;

// The first-run panel, shown while setup is needed beside the pairing card: the two
// permissions the host needs (each with its state and "Allow"), whether phones on this network
// find this computer by themselves (in amber, with the reason, when they cannot), and where to
// get the phone app (a button that opens its store page and a QR code of that page for a phone
// camera). Four rows. It keeps nothing of its own: the rows follow the host's published values.
// GUI thread (the main queue).
class SetupPanel : public Panel {
  Q_OBJECT

 public:
  using Opener = std::function<void(const QString& address)>;

  static constexpr qreal kCaptionSize = 10.5;
  static constexpr int kQrSize = 80;
  static constexpr qreal kQrInset = 5;
  static constexpr qreal kQrRadius = 8;
  static constexpr qreal kQrCaptionSize = 8.5;

  // `open` opens the store page ("Open Google Play"); the default opens it in the browser.
  explicit SetupPanel(HostUi& host, Opener open = {}, QWidget* parent = nullptr);

  // The local-network row's detail: whether phones find this computer by themselves (and if
  // not, why), and the port the host listens on.
  static QString localNetworkDetail(const HostAdvertisement& status, std::uint16_t port);

  // What the panel shows, for tests and the window's keyboard order.
  PanelRow& screenRecordingRow() const { return *rows_[0]; }
  PanelRow& accessibilityRow() const { return *rows_[1]; }
  PanelRow& localNetworkRow() const { return *rows_[2]; }
  QWidget& phoneAppRow() const { return *phoneApp_; }
  QLabel& phoneAppDetail() const { return *phoneAppDetail_; }
  // Null when the build has no store page.
  VemButton* storeButton() const { return storeButton_; }
  QrCodeView* storeCode() const { return storeCode_; }

 private:
  QWidget* makePhoneAppRow(HostUi& host, Opener open);

  PanelRow* rows_[3];
  Legend* localNetworkCaption_;
  QWidget* phoneApp_;
  QLabel* phoneAppDetail_ = nullptr;
  VemButton* storeButton_ = nullptr;
  QrCodeView* storeCode_ = nullptr;
};

}  // namespace tessaranth::ui
