/*
 * Builds the whole About window in its constructor as one column of centred lines with a row of
 * links beneath, and present() only brings the finished window up. The host's version and build
 * and the link addresses are read once, so a later change to them does not show.
 */
#include "ui/about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/footer_link.h"
#include "ui/main_window.h"
#include "ui/screen_fit.h"
#include "ui/vem.h"

namespace tessaranth::ui {

namespace {

// Makes the label without a parent; the layout it is added to gives it one. Plain text format
// shows any markup characters in `text` as they are.
QLabel* line(const QString& text, const QFont& font, const QColor& colour) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  return label;
}

}  // namespace

AboutDialog::AboutDialog(HostUi& host, SiteLinks links, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Vembarlow"));
  ScreenFit::keep(*this);
  setPalette(MainWindow::darkPalette());
  setAutoFillBackground(true);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(32, 28, 32, 24);
  column->setSpacing(6);
  column->addWidget(line(QStringLiteral("Vembarlow"),
                         vemFont(QStringLiteral("Inter Tight"), 22, QFont::DemiBold), Vem::ink()));
  version_ = line(QStringLiteral("Version %1 (%2)")
                      .arg(QString::fromStdString(host.version()))
                      .arg(host.build()),
                  vemFont(QStringLiteral("Inter"), 11), Vem::ink2());
  column->addWidget(version_);
  column->addSpacing(8);
  sentence_ = line(QStringLiteral("Your computer on your Android phone."),
                   vemFont(QStringLiteral("Inter"), 11), Vem::ink2());
  column->addWidget(sentence_);

  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addStretch(1);
  // The separator goes in before every link but the first, which is why links_ is tested before
  // the new link is pushed. With only privacy and terms set, the row reads "Privacy · Terms" with
  // no stray dot.
  const auto add = [&](const QString& label, const std::optional<std::string>& address) {
    if (!address) return;
    if (!links_.empty()) {
      row->addWidget(
          line(QStringLiteral("  ·  "), vemFont(QStringLiteral("Inter"), 11), Vem::ink3()));
    }
    auto* link = new FooterLink(label, QString::fromStdString(*address));
    links_.push_back(link);
    row->addWidget(link);
  };
  // The label is made from links.site while the link opens with links.mac, so this entry needs
  // both to be set.
  if (links.site) add(FooterView::siteLabel(QString::fromStdString(*links.site)), links.mac);
  add(QStringLiteral("Privacy"), links.privacy);
  add(QStringLiteral("Terms"), links.terms);
  row->addStretch(1);
  column->addLayout(row);
  // Ties the dialog to its layout's size hint, so the user cannot resize it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// show() alone does nothing for a window that is already visible, hence the raise and the
// activation.
void AboutDialog::present() {
  show();
  raise();
  activateWindow();
}

}  // namespace tessaranth::ui
