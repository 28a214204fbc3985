/*
 * Draws the tray icon and keeps its menu in step with the host, the updater and the optional
 * viewer. The constructor binds callbacks to their published values; these lead to
 * scheduleRebuild(), which queues a pass on the main queue. rebuild() gathers the inputs afresh,
 * has StatusMenu compute plain rows and turns each into a menu entry, whose command comes back
 * through run(). The link's callback also swaps the icon at once. rebuildPending_ joins the
 * halves: set when a pass is queued, cleared when a rebuild starts.
 */
#include "ui/status_item.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <cmath>
#include <numbers>

#include "ui/published_binding.h"
#include "ui/vem.h"

namespace tessaranth::ui {

namespace {

constexpr qreal kUnits = 18;
// The halo reaches this far beyond every shape, in the drawing's units.
constexpr qreal kHalo = 0.6;

// The icon's shapes at the drawing's scale; `grow` widens each for the halo.
void paintShapes(QPainter& painter, bool linked, const QColor& color, qreal grow) {
  const QPointF centre(9, 9);
  painter.setBrush(color);
  // The pen is centred on the outline, so a width of 2 * grow adds grow on the outer side: with
  // 0.6, a dot of radius 1 reaches 1.6.
  painter.setPen(grow > 0 ? QPen(color, 2 * grow) : QPen(Qt::NoPen));
  for (int k = 0; k < 12; ++k) {
    const qreal angle = k * 30 * std::numbers::pi / 180;
    // Steps of 30 degrees around (9, 9): k = 3 gives 90 degrees and the point (9, 16). With the
    // halo a dot ends 7 + 1 + 0.6 = 8.6 from the centre, within the 9 units on each side.
    painter.drawEllipse(centre + 7 * QPointF(std::cos(angle), std::sin(angle)), 1.0, 1.0);
  }
  if (linked) {
    painter.drawEllipse(centre, 3.2, 3.2);
  } else {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, 1.2 + 2 * grow));
    painter.drawEllipse(centre, 2.0, 2.0);
  }
}

}  // namespace

StatusItem::StatusItem(HostUi& host, AppUpdater& updater, ViewerPort* viewer)
    : host_(host),
      updater_(updater),
      viewer_(viewer),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
  menu_->setToolTipsVisible(true);
  tray_->setIcon(icon(false));
  tray_->setToolTip(QStringLiteral("Vembarlow"));
  // The tray icon does not take ownership of the menu. menu_ is declared before tray_, so on
  // destruction the icon goes first and never points at a deleted menu.
  tray_->setContextMenu(menu_.get());
  // A click on the icon opens the menu, as a right click does.
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
          });

  HostState& state = host_.state();
  ui::bind(state.link, this, [this](const std::optional<HostLink>& link) {
    setLinked(link.has_value());
    scheduleRebuild();
  });
  ui::bind(state.devices, this, [this](const std::vector<PairedDevice>& devices) {
    const bool paired = StatusMenu::phonePaired(devices);
    // Whether files sent with nothing linked can only reach a phone.
    const bool onlyPhones =
        FileRecipient::of(std::nullopt, devices).kind == FileRecipient::Kind::nextPhone;
    // The rows take nothing from the device list but these two answers, so a change that alters
    // neither costs no rebuild.
    if (paired == phonePaired_ && onlyPhones == onlyPhones_) return;
    phonePaired_ = paired;
    onlyPhones_ = onlyPhones;
    scheduleRebuild();
  });
  ui::bind(host_.phoneScreen(), this, [this](const PhoneScreen&) { scheduleRebuild(); });
  ui::bind(updater_.available, this, [this](const auto&) { scheduleRebuild(); });
  ui::bind(updater_.canCheck, this, [this](bool) { scheduleRebuild(); });
  if (viewer_) {
    ui::bind(viewer_->state().hosts, this, [this](const auto&) { scheduleRebuild(); });
    ui::bind(viewer_->state().open, this, [this](const auto&) { scheduleRebuild(); });
  }
  // The first menu now; the pass the bindings asked for finds nothing left to do.
  rebuild();
}

// Defined here because the unique_ptrs need the complete QMenu and QSystemTrayIcon to delete them,
// and the header only declares those.
StatusItem::~StatusItem() = default;

void StatusItem::show() { tray_->show(); }

QImage StatusItem::iconImage(bool linked, int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(pixels / kUnits, pixels / kUnits);
  QColor halo = Vem::canvas();
  halo.setAlphaF(0.55);
  paintShapes(painter, linked, halo, kHalo);
  paintShapes(painter, linked, Vem::ink(), 0);
  return image;
}

QIcon StatusItem::icon(bool linked) {
  QIcon icon;
  for (int pixels : {18, 36}) icon.addPixmap(QPixmap::fromImage(iconImage(linked, pixels)));
  return icon;
}

QString StatusItem::menuText(const std::string& title) {
  return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void StatusItem::setLinked(bool linked) {
  if (linked == linked_) return;
  linked_ = linked;
  tray_->setIcon(icon(linked));
}

void StatusItem::scheduleRebuild() {
  if (rebuildPending_) return;
  rebuildPending_ = true;
  host_.main().async([self = QPointer<StatusItem>(this)] {
    // The item may be gone when the pass runs, hence the QPointer. A direct rebuild() in the
    // meantime clears the flag, and the pass then does nothing.
    if (self && self->rebuildPending_) self->rebuild();
  });
}

void StatusItem::rebuild() {
  rebuildPending_ = false;
  StatusMenu::Inputs inputs = StatusMenu::Inputs::from(host_.state(), updater_);
  if (host_.phoneFeatureComposed()) inputs.phoneScreen = host_.phoneScreen().get();
  if (viewer_) {
    StatusMenu::Viewer viewer;
    for (const ViewerHost& host : viewer_->state().hosts.get()) {
      viewer.hosts.push_back({host.id, host.name});
    }
    viewer.open = viewer_->state().open.get();
    inputs.viewer = std::move(viewer);
  }
  rows_ = StatusMenu::rows(inputs);
  // This deletes the actions the menu owns, and their connections with them. Changes reach it
  // through the queue, not from inside a triggered action's own signal.
  menu_->clear();
  for (const StatusMenu::Row& row : rows_) {
    if (row.separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action =
        menu_->addAction(QString(row.indent * 4, QLatin1Char(' ')) + menuText(row.title));
    action->setEnabled(row.enabled);
    if (!row.toolTip.empty()) action->setToolTip(QString::fromStdString(row.toolTip));
    // An unset value gives a plain entry; a set false gives a checkable one without its mark.
    if (row.checked) {
      action->setCheckable(true);
      action->setChecked(*row.checked);
    }
    if (row.action != StatusMenu::Action::none) {
      // The row is copied into the handler: a reference would point into rows_, which the next
      // rebuild replaces.
      connect(action, &QAction::triggered, this, [this, row] { run(row); });
    }
  }
}

void StatusItem::run(const StatusMenu::Row& row) {
  using Action = StatusMenu::Action;
  switch (row.action) {
    case Action::showWindow:
      host_.showWindow();
      break;
    case Action::disconnect:
      host_.disconnect();
      break;
    // The one send command, whichever of the send titles the row carries.
    case Action::sendToPhone:
      host_.chooseFilesToSend();
      break;
    case Action::checkForUpdates:
      updater_.checkForUpdates();
      break;
    case Action::toggleAutomaticInstall:
      updater_.toggleAutomaticInstall();
      break;
    case Action::showSettings:
      host_.showSettings();
      break;
    case Action::showAbout:
      host_.showAbout();
      break;
    case Action::quit:
      host_.quit();
      break;
    case Action::showPhone:
      host_.showPhone();
      break;
    case Action::stopPhone:
      host_.stopPhone();
      break;
    // The viewer's rows show only with a viewer side.
    case Action::connectToComputer:
      if (viewer_) viewer_->showConnect();
      break;
    case Action::openViewer:
      if (viewer_) viewer_->open(row.hostId, true);
      break;
    case Action::none:
      break;
  }
}

}  // namespace tessaranth::ui
