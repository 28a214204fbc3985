#pragma once

#include <QObject>
#include <QPointer>
#include <type_traits>
#include <utility>

#include "base/published.h"

namespace tessaranth::ui {

// Ties a widget to published state: `fn(value)` runs now and again on every change, on the main
// queue (the GUI thread). The observation ends when `receiver` is destroyed, and a change that
// arrives while it is being destroyed is dropped. `published` must outlive `receiver`, as a
// controller's state outlives its windows. A burst of changes costs one repaint when `fn` asks for
// it with QWidget::update(), which Qt merges into one paint event.
// The receiver's own type is a template parameter so that a call with a widget pointer matches
// this function exactly: with a conversion to QObject*, a value type from namespace std (a vector,
// a string) brought std::bind in by argument-dependent lookup, and it won silently, binding nothing.
template <class T, class Receiver, class Fn>
void bind(Published<T>& published, Receiver* receiver, Fn fn) {
  static_assert(std::is_base_of_v<QObject, Receiver>, "the receiver ends the observation");
  QPointer<QObject> guard(receiver);
  auto token = published.observe([guard, fn](const T& value) mutable {
    if (guard) fn(value);
  });
  QObject::connect(receiver, &QObject::destroyed,
                   [&published, token] { published.unobserve(token); });
  fn(published.get());
}

}  // namespace tessaranth::ui
