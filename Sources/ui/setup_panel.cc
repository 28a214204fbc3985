/*
 * Builds the first-run panel as four rows with dividers between them and keeps the local-network
 * row in step with the host. The constructor takes two rows from PermissionControl, binds the
 * third to the host's advertisement so that its light, detail and caption change together, and has
 * makePhoneAppRow() lay out the fourth by hand. localNetworkDetail() turns an advertisement and a
 * port into the third row's text without touching the panel. The store button and the QR code are
 * made only when the host gives a store address, so their pointers can stay null.
 */
#include "ui/setup_panel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/led.h"
#include "ui/legend.h"
#include "ui/open_address.h"
#include "ui/panel_row.h"
#include "ui/permission_control.h"
#include "ui/published_binding.h"
#include "ui/qr_code_view.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

namespace {

// The phone-app row: laid out by hand (its end holds a QR code block, taller than a row's
// trailing view), with a row's margins, light and fonts. The light is painted here, level with
// the title as in every row.
class PhoneAppRow : public QWidget {
 public:
  PhoneAppRow() { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred); }
  // Set by makePhoneAppRow() once the label exists; the label belongs to the row through its
  // layout. Until it is set, nothing is painted.
  QLabel* title = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!title) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Adding the ascent to the label's top gives the baseline only because the title is aligned to
    // the top of its label. The label is a direct child of the row, so its geometry is already in
    // the row's coordinates.
    const qreal baseline = title->geometry().top() + QFontMetricsF(title->font()).ascent();
    Led::paint(painter,
               QPointF(PanelRow::kSideMargin + PanelRow::kLightSlotWidth / 2,
                       baseline - PanelRow::kLightAboveBaseline),
               PanelRow::kLightSize, Vem::teal(), true);
  }
};

}  // namespace

SetupPanel::SetupPanel(HostUi& host, Opener open, QWidget* parent) : Panel(parent) {
  // The permissions' details are this system's: no settings pane to visit.
  rows_[0] = PermissionControl::row(host, Permission::screenRecording,
                                    QStringLiteral("Lets your phone see this screen."));
  rows_[1] = PermissionControl::row(host, Permission::accessibility,
                                    QStringLiteral("Lets your phone move the pointer and type."));
  // Nothing asks for the local network here: the row says whether phones find this computer by
  // themselves, and what a firewall must allow.
  rows_[2] = new PanelRow(QStringLiteral("Local Network"));
  // Made before the binding below, whose callback writes to it.
  localNetworkCaption_ = new Legend(QString(), Vem::teal(), kCaptionSize);
  rows_[2]->setTrailing(localNetworkCaption_);
  // The callback keeps a reference to `host`, which must therefore outlive the binding. The port
  // is read anew for each status delivered.
  ui::bind(host.state().advertisement, this, [this, &host](const HostAdvertisement& status) {
    const bool found = status.kind == HostAdvertisement::Kind::advertised;
    const QColor colour = found ? Vem::teal() : Vem::amber();
    rows_[2]->setLight(colour, true);
    rows_[2]->setDetail(localNetworkDetail(status, host.port()));
    localNetworkCaption_->setText(found ? QStringLiteral("No prompt")
                                        : QStringLiteral("Not advertised"));
    localNetworkCaption_->setColor(colour);
  });
  // An empty `open` cannot be called, so the default is put in here and the button's handler needs
  // no check.
  phoneApp_ = makePhoneAppRow(host, open ? std::move(open) : Opener(openAddress));

  addWidget(rows_[0]);
  addDivider();
  addWidget(rows_[1]);
  addDivider();
  addWidget(rows_[2]);
  addDivider();
  addWidget(phoneApp_);
}

QString SetupPanel::localNetworkDetail(const HostAdvertisement& status, std::uint16_t port) {
  using Kind = HostAdvertisement::Kind;
  const QString firewall = QStringLiteral("A firewall here must let TCP port %1 in.").arg(port);
  // The firewall sentence is joined on after a semicolon, so its first letter is lowered: "...by
  // its address; a firewall here must let TCP port 5000 in."
  const QString byAddress = QStringLiteral("Phones reach this computer by its address; ") +
                            firewall.at(0).toLower() + firewall.mid(1);
  const QString reason = QString::fromStdString(status.detail);
  // Carries its own leading space, so without a reason the sentence closes up: "is running
  // (reason); announced" becomes "is running; announced".
  const QString because = reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + ')';
  switch (status.kind) {
    case Kind::advertised:
      return QStringLiteral("Phones on this network find this computer without asking. ") +
             firewall;
    case Kind::pending:
      return QStringLiteral("Not advertised yet: this computer is announced once it listens. ") +
             firewall;
    case Kind::off:
      return QStringLiteral(
                 "Not advertised: a developer instance (TESSARANTH_HOME) is never announced. ") +
             byAddress;
    case Kind::waiting:
      return QStringLiteral("Not advertised: no Avahi daemon is running") + because +
             QStringLiteral("; announced once one starts. ") + byAddress;
    case Kind::unavailable:
      return QStringLiteral("Not advertised: no Avahi daemon answered") + because +
             QStringLiteral(". ") + byAddress;
    case Kind::failed:
      return QStringLiteral("Not advertised: the Avahi daemon refused the announcement") + because +
             QStringLiteral(". ") + byAddress;
  }
  // Reached only by a kind that has no case above. Leaving out a default lets a compiler that
  // checks enum switches point out a newly added kind.
  return firewall;
}

QWidget* SetupPanel::makePhoneAppRow(HostUi& host, Opener open) {
  auto* row = new PhoneAppRow;
  auto* layout = new QHBoxLayout(row);
  const int side = static_cast<int>(PanelRow::kSideMargin);
  const int vertical = static_cast<int>(PanelRow::kVerticalMargin);
  // The wide left margin keeps the texts clear of the light, which paintEvent() draws there and
  // the layout knows nothing of.
  layout->setContentsMargins(static_cast<int>(PanelRow::kTextLeft), vertical, side, vertical);
  layout->setSpacing(static_cast<int>(PanelRow::kSpacing));

  auto* text = new QVBoxLayout;
  text->setSpacing(static_cast<int>(PanelRow::kTextSpacing));
  // Centred against the QR block by stretches, not by an alignment: an aligned layout would get
  // only its preferred height, and the wrapped detail would lose its last lines.
  text->addStretch(1);
  auto* title = new QLabel(QStringLiteral("Phone app"));
  title->setTextFormat(Qt::PlainText);
  title->setFont(PanelRow::titleFont());
  title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setTextColour(title, Vem::ink());
  text->addWidget(title);
  row->title = title;
  phoneAppDetail_ =
      new QLabel(QStringLiteral("Get Vembarlow on your Android phone from Google Play."));
  phoneAppDetail_->setTextFormat(Qt::PlainText);
  phoneAppDetail_->setFont(PanelRow::detailFont());
  phoneAppDetail_->setWordWrap(true);
  setTextColour(phoneAppDetail_, Vem::ink2());
  text->addWidget(phoneAppDetail_);

  const std::optional<std::string> address = host.storeAddress();
  if (address) {
    const QString page = QString::fromStdString(*address);
    text->addSpacing(8);
    storeButton_ = new VemButton(QStringLiteral("Open Google Play"));
    storeButton_->setToolTip(page);
    // The handler owns its copies of the opener and the address, since both locals are gone by the
    // time of a click. With `row` as context, the connection ends with the row.
    QObject::connect(storeButton_, &QAbstractButton::clicked, row,
                     [open = std::move(open), page] { open(page); });
    text->addWidget(storeButton_, 0, Qt::AlignLeft);
  }
  text->addStretch(1);
  // The stretch gives the text all the width the QR block does not need, which leaves the wrapped
  // detail as few lines as possible.
  layout->addLayout(text, 1);

  if (address) {
    auto* code = new QVBoxLayout;
    code->setSpacing(6);
    storeCode_ = new QrCodeView(QString::fromStdString(*address), kQrInset, kQrRadius);
    storeCode_->setFixedSize(kQrSize, kQrSize);
    code->addWidget(storeCode_, 0, Qt::AlignHCenter);
    code->addWidget(new Legend(QStringLiteral("Scan for the app"), Vem::ink3(), kQrCaptionSize), 0,
                    Qt::AlignHCenter);
    layout->addLayout(code, 0);
    layout->setAlignment(code, Qt::AlignVCenter);
  }
  return row;
}

}  // namespace tessaranth::ui
