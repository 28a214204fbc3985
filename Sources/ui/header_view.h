#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <optional>

#include "host/host_state.h"
#include "phone/phone_screen.h"
#include "ui/host_ui.h"

namespace tessaranth::ui {

class ElidedLabel;
class Led;
class Legend;

// The main window's header: a light, the wordmark, this computer's name as peers see it, and a
// short status that says at a glance what the host is doing: starting, waiting for a link,
// linked to a phone (its screen shown here or not) or viewed by another computer. The light and
// the status share one colour: green while linked, amber while waiting, red while the listener is
// not up. Holds no state: it follows the published link, listener and phone screen. GUI thread.
class HeaderView : public QWidget {
 public:
  explicit HeaderView(HostUi& host, QWidget* parent = nullptr);

  // The status, first match: a computer viewing; a phone with its screen shown here (`phone`
  // sharing); a phone, whatever else `phone` says; listening; else starting.
  static QString statusLine(const std::optional<HostLink>& link, bool listening,
                            const PhoneScreen& phone);
  // Green while any peer is linked, else amber while listening, else red.
  static QColor headerColor(const std::optional<HostLink>& link, bool listening);

  // What the header shows now, for tests.
  QString status() const;
  QColor color() const;
  const ElidedLabel& hostLine() const { return *hostLine_; }

 private:
  void refresh();

  HostUi& host_;
  Led* led_;
  ElidedLabel* hostLine_;
  Legend* status_;
};

}  // namespace tessaranth::ui
