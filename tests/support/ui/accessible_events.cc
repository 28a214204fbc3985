#include "support/ui/accessible_events.h"

#include <algorithm>

// The offscreen platform has no screen reader bridge, and QAccessible::setActive() only tells
// Qt's observers: every event is dropped while the platform's accessibility is off. Qt's own
// accessibility tests switch it on through its private headers, which this build does not have;
// the two exported members that takes are declared here as those headers declare them. The
// offscreen platform keeps the default accessibility of QPlatformIntegration.
class QPlatformAccessibility {
 public:
  void setActive(bool active);
};
class QPlatformIntegration {
 public:
  QPlatformAccessibility* accessibility() const;
};
class QGuiApplicationPrivate {
 public:
  static QPlatformIntegration* platform_integration;
};

namespace tessaranth::ui::testing {

namespace {

AccessibleEvents* current = nullptr;

void switchPlatform(bool active) {
  QPlatformIntegration* integration = QGuiApplicationPrivate::platform_integration;
  if (!integration) return;
  if (QPlatformAccessibility* accessibility = integration->accessibility())
    accessibility->setActive(active);
}

}  // namespace

AccessibleEvents::AccessibleEvents() : wasActive_(QAccessible::isActive()) {
  current = this;
  QAccessible::installUpdateHandler(&AccessibleEvents::record);
  switchPlatform(true);
  QAccessible::setActive(true);
}

AccessibleEvents::~AccessibleEvents() {
  QAccessible::installUpdateHandler(nullptr);
  switchPlatform(wasActive_);
  QAccessible::setActive(wasActive_);
  current = nullptr;
}

void AccessibleEvents::record(QAccessibleEvent* event) {
  if (current) current->events_.push_back({event->object(), event->type()});
}

int AccessibleEvents::count(const QObject* object, QAccessible::Event type) const {
  return static_cast<int>(std::count_if(events_.begin(), events_.end(), [&](const Event& event) {
    return event.object == object && event.type == type;
  }));
}

int AccessibleEvents::count(QAccessible::Event type) const {
  return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                        [&](const Event& event) { return event.type == type; }));
}

}  // namespace tessaranth::ui::testing
