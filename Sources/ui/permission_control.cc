/*
 * Shows one permission as a caption or a button, only one of the two visible at a time. granted()
 * maps the permission to its published value in the host state, and both the control and the light
 * made by row() are bound to that value, so they follow the same source. A click on the button
 * goes to request(), which writes only the last error, so the click by itself swaps nothing.
 */
#include "ui/permission_control.h"

#include <QHBoxLayout>

#include "ui/legend.h"
#include "ui/panel_row.h"
#include "ui/published_binding.h"
#include "ui/vem.h"
#include "ui/vem_button.h"

namespace tessaranth::ui {

PermissionControl::PermissionControl(HostUi& host, Permission permission, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  granted_ = new Legend(QStringLiteral("Granted"), Vem::green(), kCaptionSize);
  allow_ = new VemButton(QStringLiteral("Allow"), VemButton::Kind::primary);
  // Only the visible one of the two takes room.
  layout->addWidget(granted_, 0, Qt::AlignVCenter);
  layout->addWidget(allow_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The handler keeps a reference to the host and a copy of the permission, so the host must
  // outlive this control.
  connect(allow_, &QAbstractButton::clicked, this,
          [&host, permission] { request(host, permission); });
  ui::bind(granted(host.state(), permission), this, [this](bool value) { refresh(value); });
}

PanelRow* PermissionControl::row(HostUi& host, Permission permission, const QString& detail) {
  // The row has no parent yet: the caller must place it in a panel or delete it.
  auto* row = new PanelRow(title(permission));
  row->setDetail(detail);
  row->setTrailing(new PermissionControl(host, permission));
  ui::bind(granted(host.state(), permission), row,
           [row](bool value) { row->setLight(value ? Vem::green() : Vem::amber(), true); });
  return row;
}

QString PermissionControl::title(Permission permission) {
  // Any value other than `screenRecording` takes the second branch, here and in granted() and
  // request(); a new permission needs a case in all three.
  return permission == Permission::screenRecording ? QStringLiteral("Screen Recording")
                                                   : QStringLiteral("Accessibility");
}

Published<bool>& PermissionControl::granted(HostState& state, Permission permission) {
  return permission == Permission::screenRecording ? state.screenRecordingGranted
                                                   : state.accessibilityGranted;
}

void PermissionControl::request(HostUi& host, Permission permission) {
  host.state().lastError = permission == Permission::screenRecording
                               ? host.screenRecordingSentence()
                               : host.accessibilitySentence();
}

// isHidden() tells the explicit show or hide apart from a parent not yet shown, where isVisible()
// would be false for both children.
bool PermissionControl::showsGranted() const { return !granted_->isHidden(); }

void PermissionControl::refresh(bool value) {
  granted_->setVisible(value);
  allow_->setVisible(!value);
  updateGeometry();
}

}  // namespace tessaranth::ui
