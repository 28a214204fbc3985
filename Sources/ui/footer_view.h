#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ui/host_ui.h"

class QLabel;

namespace tessaranth::ui {

class ElidedLabel;
class FooterLink;
class VemButton;

// The product's web pages that the footer links to; absent pages are not linked.
struct SiteLinks {
  std::optional<std::string> site;
  std::optional<std::string> mac;  // the page about this program
  std::optional<std::string> privacy;
  std::optional<std::string> terms;

  // The addresses this build was configured with.
  static SiteLinks current();
};

// The main window's footer: the host's last error with a button that dismisses it; this
// computer's local addresses and listening port as selectable text to type into another device;
// and links to the product's pages. Holds no state: it follows the published error and
// addresses, and its only call into the host is clearing the error. GUI thread.
class FooterView : public QWidget {
 public:
  FooterView(HostUi& host, SiteLinks links, QWidget* parent = nullptr);

  // The addresses joined by "  ·  ", or "no network" without any.
  static QString addressLine(const std::vector<std::string>& addresses);
  // The first link's label: the site's host name, or "Website" when its address has none.
  static QString siteLabel(const QString& site);

  // For tests and the window's keyboard order.
  bool showsError() const;
  QLabel& errorText() const { return *errorText_; }
  VemButton& dismissButton() const { return *dismiss_; }
  ElidedLabel& addresses() const { return *addresses_; }
  QLabel& port() const { return *port_; }
  std::vector<FooterLink*> links() const { return links_; }
  // The widgets that take Tab focus, in order (hidden ones included).
  std::vector<QWidget*> focusChain() const;

 private:
  void refreshError();

  HostUi& host_;
  QWidget* errorRow_;
  QLabel* errorText_;
  VemButton* dismiss_;
  ElidedLabel* addresses_;
  QLabel* port_;
  std::vector<FooterLink*> links_;
};

}  // namespace tessaranth::ui
