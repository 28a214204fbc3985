#pragma once

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "diagnosticsui/viewer_debug.h"
#include "diagnosticsui/viewer_debug_line.h"

namespace tessaranth::ui::viewer_debug {

// One command line with its target, as the command families read it. Main queue.
struct Command : ViewerDebugLine {
  ViewerDebug::Target target;
  // The remote view's picture rectangle when the command started.
  QRect picture;
  Executor* main = nullptr;
  // Null when the controller is gone.
  std::shared_ptr<ViewerController> controller;
  // The interpreter's bound of "send".
  ViewerDebugSendBound* sends = nullptr;

  const std::string& word() const { return words[0]; }
  // "viewer debug: bad value <line>".
  void badValue() const;
};

// Each runs its command and returns true, or returns false when the word is not one of its.
bool runPointer(const Command& command);
bool runKeys(const Command& command);
bool runSession(const Command& command);

// Runs `step(k)` for k from 0 to count − 1 at now + `at(k)`, in order: the steps due now at once,
// the others on one main-queue timer re-armed for the next step only, so a long sequence costs
// one timer at a time. `at` must not decrease. Nothing cancels the sequence.
void schedule(Executor& main, std::int64_t count, std::function<Duration(std::int64_t)> at,
              std::function<void(std::int64_t)> step);

}  // namespace tessaranth::ui::viewer_debug
