/*
 * Builds the footer as a column of rows (error, addresses with port, links) and keeps the first
 * two in step with the host. The constructor creates the widgets first and binds to the published
 * state last, because the callbacks write to errorRow_, errorText_ and addresses_. The links are
 * fixed at construction.
 */
#include "ui/footer_view.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/elided_label.h"
#include "ui/footer_link.h"
#include "ui/led.h"
#include "ui/legend.h"
#include "ui/plain_text.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"
#include "wire/links.h"

namespace tessaranth::ui {

namespace {

constexpr qreal kAddressSize = 10;
constexpr qreal kErrorSize = 11.5;
constexpr qreal kErrorLight = 6;

}  // namespace

SiteLinks SiteLinks::current() {
  return SiteLinks{Links::site(), Links::mac(), Links::privacy(), Links::terms()};
}

FooterView::FooterView(HostUi& host, SiteLinks links, QWidget* parent)
    : QWidget(parent), host_(host) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(8);

  // The error row. The light's centre sits 4 above the first line's baseline.
  errorRow_ = new QWidget;
  auto* errorLine = new QHBoxLayout(errorRow_);
  errorLine->setContentsMargins(0, 0, 0, 0);
  errorLine->setSpacing(0);
  const QFont errorFont = vemFont(QStringLiteral("Inter"), kErrorSize);
  // With an ascent of 11 the light's top margin is 11 - 4 - 6 / 2 = 4, so the centre of a light 6
  // high lands at 7, which is 4 above the baseline.
  const qreal errorAscent = QFontMetricsF(errorFont).ascent();
  auto* light = new Led(Vem::red(), true, kErrorLight);
  auto* lightBox = new QWidget;
  auto* lightColumn = new QVBoxLayout(lightBox);
  // Room below and after the light for its glow; the spacing after it shrinks to match.
  lightColumn->setContentsMargins(0, qRound(errorAscent - 4 - kErrorLight / 2), 5, 5);
  lightColumn->addWidget(light);
  lightColumn->addStretch(1);
  errorLine->addWidget(lightBox, 0, Qt::AlignTop);
  errorLine->addSpacing(8 - 5);
  errorText_ = new QLabel;
  // Left on automatic detection, QLabel would render an error that looks like markup; this shows
  // its tags as characters.
  errorText_->setTextFormat(Qt::PlainText);
  errorText_->setWordWrap(true);
  errorText_->setFont(errorFont);
  setTextColour(errorText_, Vem::red());
  errorLine->addWidget(errorText_, 1, Qt::AlignTop);
  // Spacing, a flexible space of at least 8 (the text's stretch), spacing.
  errorLine->addSpacing(8 + 8 + 8);
  dismiss_ = new VemButton(QStringLiteral("Dismiss"));
  // The click hides nothing itself: the row goes away through refreshError() once lastError is
  // published empty.
  connect(dismiss_, &QAbstractButton::clicked, this, [this] { host_.clearLastError(); });
  errorLine->addWidget(dismiss_, 0, Qt::AlignTop);
  column->addWidget(errorRow_);

  // The address row: caption style, selectable, so an address can be copied into a phone.
  auto* addressRow = new QHBoxLayout;
  addressRow->setContentsMargins(0, 0, 0, 0);
  addressRow->setSpacing(8);
  addresses_ = new ElidedLabel;
  port_ = new QLabel;
  // The cast gives both entries the type QLabel*; with mixed types the list's type could not be
  // deduced.
  for (QLabel* label : {static_cast<QLabel*>(addresses_), port_}) {
    label->setTextFormat(Qt::PlainText);
    label->setFont(Legend::font(kAddressSize));
    setTextColour(label, Vem::ink3());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Has to follow setTextInteractionFlags(), which sets a click-only focus policy for
    // keyboard-selectable text; in the other order Tab would skip these labels.
    label->setFocusPolicy(Qt::StrongFocus);
  }
  port_->setText(Legend::shown(QStringLiteral("Port %1").arg(host_.port())));
  addressRow->addWidget(addresses_, 1);
  addressRow->addSpacing(8);
  addressRow->addWidget(port_, 0);
  column->addLayout(addressRow);

  // The links, at the leading edge. Without a configured site there is nothing to link to.
  if (links.site) {
    auto* linkRow = new QHBoxLayout;
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->setSpacing(16);
    const auto add = [&](const QString& label, const std::optional<std::string>& address) {
      // A missing page adds neither a widget nor a gap, and links_ keeps the row's order, which
      // focusChain() passes on as the Tab order.
      if (!address) return;
      auto* link = new FooterLink(label, QString::fromStdString(*address));
      links_.push_back(link);
      linkRow->addWidget(link);
    };
    // The label comes from the site but the target is links.mac, so without that page the site's
    // name is not shown at all.
    add(siteLabel(QString::fromStdString(*links.site)), links.mac);
    add(QStringLiteral("Privacy"), links.privacy);
    add(QStringLiteral("Terms"), links.terms);
    linkRow->addStretch(1);
    // The links were made without a parent; joining the column installed on this widget makes them
    // its children, so Qt deletes them with the footer.
    column->addLayout(linkRow);
  }

  HostState& state = host_.state();
  ui::bind(state.lastError, this, [this](const auto&) { refreshError(); });
  ui::bind(state.addresses, this, [this](const std::vector<std::string>& list) {
    addresses_->setFullText(Legend::shown(addressLine(list)));
  });
}

QString FooterView::addressLine(const std::vector<std::string>& addresses) {
  if (addresses.empty()) return QStringLiteral("no network");
  QStringList parts;
  for (const auto& address : addresses) parts << QString::fromStdString(address);
  return parts.join(QStringLiteral("  ·  "));
}

QString FooterView::siteLabel(const QString& site) {
  // An address without a scheme, such as a bare host name, parses as a path with an empty host and
  // so also becomes "Website".
  const QString host = QUrl(site).host();
  return host.isEmpty() ? QStringLiteral("Website") : host;
}

// isHidden() reads the row's own flag, so the answer is right even before the window is shown;
// isVisible() would also depend on the ancestors.
bool FooterView::showsError() const { return !errorRow_->isHidden(); }

std::vector<QWidget*> FooterView::focusChain() const {
  // The dismiss button stays in the chain while hidden; Tab passes over hidden widgets.
  std::vector<QWidget*> chain{dismiss_};
  chain.push_back(addresses_);
  chain.push_back(port_);
  for (FooterLink* link : links_) chain.push_back(link);
  return chain;
}

void FooterView::refreshError() {
  const std::optional<std::string>& error = host_.state().lastError.get();
  // Without an error the label keeps its last message behind the hidden row, so its text alone
  // does not tell whether an error is showing.
  if (error) errorText_->setText(plainParagraphs(QString::fromStdString(*error)));
  errorRow_->setHidden(!error);
}

}  // namespace tessaranth::ui
