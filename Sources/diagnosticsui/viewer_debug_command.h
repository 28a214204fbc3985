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

namespace tessaranth::ui::viewer_debug {

// One command line with its target, as the command families read it. Main queue.
struct Command {
  std::string line;
  std::vector<std::string> words;
  ViewerDebug::Target target;
  // The remote view's picture rectangle when the command started.
  QRect picture;
  Executor* main = nullptr;
  // Null when the controller is gone.
  std::shared_ptr<ViewerController> controller;

  const std::string& word() const { return words[0]; }
  // Word `index` when it reads whole as a number ("C" locale strtod: sign, digits, fraction,
  // exponent, infinity, NaN, hexadecimal; no leading white space); else nothing.
  std::optional<double> number(std::size_t index) const;
  double number(std::size_t index, double fallback) const {
    return number(index).value_or(fallback);
  }
  // Whether any word, the command word included, is `word`.
  bool has(const char* word) const;
  // The line without its first `count` bytes (the command word and one space).
  std::string rest(std::size_t count) const;
  // "viewer debug: bad value <line>".
  void badValue() const;
};

// Each runs its command and returns true, or returns false when the word is not one of its.
bool runPointer(const Command& command);
bool runKeys(const Command& command);
bool runSession(const Command& command);

// `value` truncated toward zero, when it is finite and the result lies in [low, high].
std::optional<std::int64_t> truncated(double value, std::int64_t low, std::int64_t high);
// A number of milliseconds as a duration; nothing when not finite or beyond the clock's range.
std::optional<Duration> milliseconds(double value);

// Runs `step(k)` for k from 0 to count − 1 at now + `at(k)`, in order: the steps due now at once,
// the others on one main-queue timer re-armed for the next step only, so a long sequence costs
// one timer at a time. `at` must not decrease. Nothing cancels the sequence.
void schedule(Executor& main, std::int64_t count, std::function<Duration(std::int64_t)> at,
              std::function<void(std::int64_t)> step);

}  // namespace tessaranth::ui::viewer_debug
