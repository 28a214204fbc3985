/*
 * Builds the three rows once, then keeps the phone and computer rows in step with the host's
 * published state. A change of link, release, delivery or delivered build runs refreshPhone, and a
 * changelog change runs refreshComputer; both read the state afresh instead of using the value
 * they are notified with. The wording and the arithmetic sit in static functions that depend on
 * their arguments alone, and the refresh methods put the results into the widgets. The third row
 * is filled at construction from the updater, which is not kept.
 */
#include "ui/updates_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "ui/app_updater.h"
#include "ui/host_ui.h"
#include "ui/legend.h"
#include "ui/panel_row.h"
#include "ui/plain_text.h"
#include "ui/published_binding.h"
#include "ui/segment_bar.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

namespace {

// Plain text format matters because a version can come from the linked phone: markup in it is
// shown as characters, not rendered. The label has no parent until a layout takes it.
QLabel* versionLabel() {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setFont(Vem::doto(UpdatesPanel::kVersionSize));
  return label;
}

// Works on a copy of the label's palette and sets it back, so roles other than WindowText keep
// their colours.
void setColor(QLabel& label, const QColor& color) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, color);
  label.setPalette(palette);
}

// A phone that reports its build (a phone that does not counts as no phone for the sentences).
bool phoneLinked(const std::optional<HostLink>& link) {
  return link && !link->computer && link->phoneBuild > 0;
}

}  // namespace

UpdatesPanel::UpdatesPanel(HostUi& host, const AppUpdater& updater,
                           std::function<void()> onChangelog, QWidget* parent)
    : Panel(parent), host_(host) {
  phoneRow_ = new PanelRow(QStringLiteral("Phone app"));
  auto* phoneTrailing = new QWidget;
  auto* phoneLayout = new QHBoxLayout(phoneTrailing);
  phoneLayout->setContentsMargins(0, 0, 0, 0);
  phoneLayout->setSpacing(0);
  // Caption and meter share this one container, so refreshPhone shows or hides both with a single
  // call. It sits beside the version label, and at most one of the two is visible at a time.
  delivery_ = new QWidget;
  auto* deliveryLayout = new QVBoxLayout(delivery_);
  deliveryLayout->setContentsMargins(0, 0, 0, 0);
  deliveryLayout->setSpacing(6);
  sending_ = new Legend(QString(), Vem::amber(), kSendingSize);
  sending_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  meter_ = new SegmentBar(0, kMeterSegments, Vem::amber());
  meter_->setFixedWidth(kMeterWidth);
  deliveryLayout->addWidget(sending_, 0, Qt::AlignRight);
  deliveryLayout->addWidget(meter_, 0, Qt::AlignRight);
  phoneVersion_ = versionLabel();
  phoneLayout->addWidget(delivery_, 0, Qt::AlignVCenter);
  phoneLayout->addWidget(phoneVersion_, 0, Qt::AlignVCenter);
  phoneRow_->setTrailing(phoneTrailing);

  computerRow_ = new PanelRow(QStringLiteral("This computer"));
  computerRow_->setLight(Vem::green(), true);
  auto* computerTrailing = new QWidget;
  auto* computerLayout = new QHBoxLayout(computerTrailing);
  computerLayout->setContentsMargins(0, 0, 0, 0);
  computerLayout->setSpacing(12);
  computerVersion_ = versionLabel();
  setColor(*computerVersion_, Vem::ink());
  // Set once here, since no binding touches this label; refreshComputer renews only the row's
  // detail and the button.
  computerVersion_->setText(plainLine(QString::fromStdString(host_.version())));
  changelog_ = new VemButton(QStringLiteral("Changelog"));
  changelog_->setToolTip(QStringLiteral("What changed in each release"));
  computerLayout->addWidget(computerVersion_, 0, Qt::AlignVCenter);
  computerLayout->addWidget(changelog_, 0, Qt::AlignVCenter);
  computerRow_->setTrailing(computerTrailing);

  // The package manager updates this program: the row says so and offers nothing to press.
  appUpdatesRow_ = new PanelRow(QStringLiteral("Computer app updates"));
  appUpdatesRow_->setDetail(
      QStringLiteral("Your own build: it updates together with your phone app."));

  addWidget(phoneRow_);
  addDivider();
  addWidget(computerRow_);
  addDivider();
  addWidget(appUpdatesRow_);

  // With the panel as context object, Qt drops the connection when the panel is destroyed. The
  // callback may be empty, and calling an empty std::function would throw, hence the test.
  connect(changelog_, &QAbstractButton::clicked, this, [onChangelog = std::move(onChangelog)] {
    if (onChangelog) onChangelog();
  });

  HostState& state = host_.state();
  // One handler serves four values because the row's light, sentence and trailing view depend on
  // their combination. The constructor does not call refreshPhone or refreshComputer directly;
  // they are reached through these bindings.
  const auto phone = [this](const auto&) { refreshPhone(); };
  ui::bind(state.link, this, phone);
  ui::bind(state.phoneRelease, this, phone);
  ui::bind(state.delivery, this, phone);
  ui::bind(state.deliveredBuild, this, phone);
  ui::bind(state.changelog, this, [this](const auto&) { refreshComputer(); });
  // No build here runs an update framework (the package manager updates this program), so the
  // driver's values stay as they start: read once, the panel holds no tie to the driver.
  refreshAppUpdates(updater);
}

bool UpdatesPanel::phoneOk(const std::optional<HostLink>& link,
                           const std::optional<UpdateSource::Release>& release) {
  // A linked computer has no phone app to compare, so it passes like no link at all. Otherwise
  // builds decide: phone 41 against release 42 gives false, 42 or 43 gives true. A phone reporting
  // build 0 is still compared here, although phoneDetail words it as no phone.
  if (!link || link->computer) return true;
  return link->phoneBuild >= (release ? release->build : 0);
}

QString UpdatesPanel::phoneDetail(const std::optional<HostLink>& link,
                                  const std::optional<UpdateSource::Release>& release,
                                  const std::optional<HostDelivery>& delivery,
                                  std::int64_t deliveredBuild) {
  // The order of the cases decides the sentence: no phone, up to date, sending, delivered, ready.
  // Each later case relies on the earlier ones being ruled out, so past the second one a release
  // exists and is newer than the phone's build.
  if (!phoneLinked(link)) {
    if (!release) return QStringLiteral("Updates reach your phone through this computer.");
    return QString::fromStdString(release->version) +
           QStringLiteral(" is ready. Your phone gets it the next time it links.");
  }
  const QString name = QString::fromStdString(link->name);
  if (!release || link->phoneBuild >= release->build) {
    return QStringLiteral("Up to date on ") + name + QStringLiteral(".");
  }
  const QString version = QString::fromStdString(release->version);
  if (delivery) {
    return QStringLiteral("Sending ") + version + QStringLiteral(" to ") + name +
           QStringLiteral("\u2026");
  }
  // Only a delivery of this very release counts. With release 42 and phone 41, a delivered build
  // of 42 reads as waiting to install, while 41 left from an earlier delivery falls through to "is
  // ready for".
  if (deliveredBuild == release->build) {
    return version + QStringLiteral(" is on ") + name +
           QStringLiteral(". It installs when you leave Vembarlow there.");
  }
  return version + QStringLiteral(" is ready for ") + name + QStringLiteral(".");
}

int UpdatesPanel::deliveryPercent(const HostDelivery& delivery) {
  // A size of zero or less becomes 1, which rules out division by zero, and sent is held within 0
  // and that size, so the result stays within 0 and 100. An empty package with nothing sent reads
  // 0.
  const std::int64_t size = std::max<std::int64_t>(delivery.size, 1);
  const std::int64_t sent = std::clamp<std::int64_t>(delivery.sent, 0, size);
  // In whole numbers, so that 29 of 100 reads 29 and not 28.
  if (sent <= std::numeric_limits<std::int64_t>::max() / 100) {
    // The guard above keeps sent * 100 from overflowing 64 bits; larger counts take the
    // floating-point path below.
    return static_cast<int>(sent * 100 / size);
  }
  return static_cast<int>(static_cast<long double>(sent) * 100 / static_cast<long double>(size));
}

QString UpdatesPanel::buildDetail(const std::vector<ChangelogEntry>& changelog, std::int64_t build,
                                  const std::string& version) {
  // The first entry with this build wins if several carry the same number.
  const auto entry = std::find_if(changelog.begin(), changelog.end(),
                                  [build](const ChangelogEntry& e) { return e.build == build; });
  if (entry != changelog.end()) return QString::fromStdString(entry->title);
  return QStringLiteral("Vembarlow ") + QString::fromStdString(version);
}

void UpdatesPanel::refreshPhone() {
  const HostState& state = host_.state();
  const auto& link = state.link.get();
  const auto& release = state.phoneRelease.get();
  const auto& delivery = state.delivery.get();
  const bool ok = phoneOk(link, release);
  // With neither release nor link, phoneOk is true and the second argument is false; either one
  // being present turns it true.
  phoneRow_->setLight(ok ? Vem::green() : Vem::amber(), release.has_value() || link.has_value());
  phoneRow_->setDetail(phoneDetail(link, release, delivery, state.deliveredBuild.get()));

  delivery_->setVisible(delivery.has_value());
  if (delivery) {
    sending_->setText(QStringLiteral("Sending ") + QString::number(deliveryPercent(*delivery)) +
                      QStringLiteral("%"));
    // The meter takes the exact fraction, not the whole percentage: 1 of 3 bytes gives 0.333 here
    // while the caption reads 33%. The size is raised to 1 as in deliveryPercent.
    meter_->setValue(static_cast<double>(delivery->sent) /
                     static_cast<double>(std::max<std::int64_t>(delivery->size, 1)));
  }
  // A running delivery takes the version's place. The link is tested before its fields are read,
  // since it may be empty.
  const bool showsVersion = !delivery && link && link->phoneVersion && !link->computer;
  phoneVersion_->setVisible(showsVersion);
  if (showsVersion) {
    phoneVersion_->setText(plainLine(QString::fromStdString(*link->phoneVersion)));
    setColor(*phoneVersion_, ok ? Vem::ink() : Vem::amber());
  }
  // The wrapper is hidden too when both of its views are, and updateGeometry tells the layout that
  // its width may have changed.
  phoneRow_->trailing()->setVisible(delivery.has_value() || showsVersion);
  phoneRow_->trailing()->updateGeometry();
  // The detail wraps anew beside a trailing view of another width: the row paints again.
  phoneRow_->update();
}

void UpdatesPanel::refreshComputer() {
  const auto& changelog = host_.state().changelog.get();
  computerRow_->setDetail(buildDetail(changelog, host_.build(), host_.version()));
  // Without release notes there is nothing to open, so the button is disabled until the changelog
  // has an entry.
  changelog_->setEnabled(!changelog.empty());
}

void UpdatesPanel::refreshAppUpdates(const AppUpdater& updater) {
  appUpdatesRow_->setLight(updater.available.get() ? Vem::amber() : Vem::green(),
                           updater.started.get() || !AppUpdater::isPublicBuild());
}

std::vector<QWidget*> UpdatesPanel::focusChain() const { return {changelog_}; }

}  // namespace tessaranth::ui
