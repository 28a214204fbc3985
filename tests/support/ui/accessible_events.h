#pragma once

#include <QAccessible>
#include <QObject>
#include <QPointer>
#include <vector>

namespace tessaranth::ui::testing {

// Records what widgets tell assistive technology while it lives: accessibility is switched on
// and every event that would go to a screen reader comes here instead; both as before once it
// goes. One at a time; the GUI thread only.
class AccessibleEvents {
 public:
  struct Event {
    QPointer<QObject> object;
    QAccessible::Event type;
  };

  AccessibleEvents();
  ~AccessibleEvents();
  AccessibleEvents(const AccessibleEvents&) = delete;
  AccessibleEvents& operator=(const AccessibleEvents&) = delete;

  // How many events of `type` `object` sent since the last clear().
  int count(const QObject* object, QAccessible::Event type) const;
  // How many events of `type` any object sent since the last clear(), objects gone since included.
  int count(QAccessible::Event type) const;
  void clear() { events_.clear(); }

 private:
  static void record(QAccessibleEvent* event);

  const bool wasActive_;
  std::vector<Event> events_;
};

}  // namespace tessaranth::ui::testing
