#pragma once

#include <chrono>
#include <functional>

namespace tessaranth::test {

// Polls `done` every `interval` until it holds: state that other processes change settles in its
// own time. False after `timeout`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(100));

}  // namespace tessaranth::test
