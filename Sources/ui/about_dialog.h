#pragma once

#include <QDialog>
#include <vector>

#include "ui/footer_view.h"
#include "ui/host_ui.h"

class QLabel;

namespace tessaranth::ui {

class FooterLink;

// The About window: the program's name, its version and build, what it is for, and links to the
// product's site, privacy and terms pages (each left out when the build has no address for it).
// Made on first use and kept; closing only hides it. GUI thread.
class AboutDialog : public QDialog {
 public:
  AboutDialog(HostUi& host, SiteLinks links, QWidget* parent = nullptr);

  // In front and active.
  void present();

  QLabel& versionLine() const { return *version_; }
  QLabel& sentence() const { return *sentence_; }
  const std::vector<FooterLink*>& links() const { return links_; }

 private:
  QLabel* version_;
  QLabel* sentence_;
  std::vector<FooterLink*> links_;
};

}  // namespace tessaranth::ui
