/*
 * Simulates window capture over a table of windows, with pictures computed from each one's colour
 * and size. Captures, watches and the test's changes meet in one state under one mutex. A change
 * to a window marks the watches registered for it, and each watch learns of that at its next look.
 * The state is shared, so a watch may outlive the capture that gave it.
 */
#include "support/fake_window_capture.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace tessaranth::test {

struct FakeWindowCapture::State {
  struct Window {
    std::uint32_t rgb = 0;
    int width = 0;
    int height = 0;
    bool viewable = true;
  };
  struct Watch {
    std::uint32_t window = 0;
    bool damaged = false;
    std::optional<WindowCaptureError> ended;
  };

  // Guards everything below, the contents of the registered watches included. damage(), end() and
  // check() expect the caller to hold it and do not lock it themselves.
  mutable std::mutex mutex;
  std::map<std::uint32_t, Window> windows;
  std::vector<Watch*> watches;
  std::set<std::uint32_t> redirected;
  std::vector<std::string> calls;
  int captures = 0;
  std::optional<WindowCaptureError> nextFailure;
  std::function<void()> hook;

  void damage(std::uint32_t window) {
    for (Watch* watch : watches)
      if (watch->window == window) watch->damaged = true;
  }
  // The first reason stays: a window hidden and then destroyed leaves its watch ended as
  // notViewable, not as gone.
  void end(std::uint32_t window, const WindowCaptureError& error) {
    for (Watch* watch : watches)
      if (watch->window == window && !watch->ended) watch->ended = error;
  }
  std::optional<WindowCaptureError> check(std::uint32_t window) const {
    auto it = windows.find(window);
    if (it == windows.end()) return WindowCaptureError{WindowCaptureError::Kind::gone, "gone"};
    if (!it->second.viewable)
      return WindowCaptureError{WindowCaptureError::Kind::notViewable, "not shown"};
    return std::nullopt;
  }
};

namespace {

class FakeWatch final : public WindowWatch {
 public:
  // Built by watch() with the mutex already held, so it must not lock here. The state keeps a
  // pointer to a member of this object, which therefore has to stay at one address until the
  // destructor takes the pointer out.
  FakeWatch(std::shared_ptr<FakeWindowCapture::State> state, std::uint32_t window)
      : state_(std::move(state)) {
    watch_.window = window;
    state_->watches.push_back(&watch_);
  }
  // Takes the mutex, so a watch must not be destroyed by code that holds it.
  ~FakeWatch() override {
    std::lock_guard lock(state_->mutex);
    auto& watches = state_->watches;
    watches.erase(std::find(watches.begin(), watches.end(), &watch_));
    state_->calls.push_back("unwatch " + std::to_string(watch_.window));
  }
  Look look() override {
    std::lock_guard lock(state_->mutex);
    Look look;
    look.ended = watch_.ended;
    // Reading the damage clears it, so several changes between two looks are reported once. After
    // the end only the error is given.
    if (!look.ended) look.damaged = std::exchange(watch_.damaged, false);
    return look;
  }

 private:
  std::shared_ptr<FakeWindowCapture::State> state_;
  FakeWindowCapture::State::Watch watch_;
};

}  // namespace

FakeWindowCapture::FakeWindowCapture() : state_(std::make_shared<State>()) {}
FakeWindowCapture::~FakeWindowCapture() = default;

// Replacing a window neither damages nor ends the watches already on it.
void FakeWindowCapture::addWindow(std::uint32_t window, std::uint32_t rgb, int width, int height) {
  std::lock_guard lock(state_->mutex);
  state_->windows[window] = State::Window{rgb, width, height, true};
}

void FakeWindowCapture::setColour(std::uint32_t window, std::uint32_t rgb) {
  std::lock_guard lock(state_->mutex);
  // at() throws for a window that was not added, so a mistaken id shows up in the test at once.
  state_->windows.at(window).rgb = rgb;
  state_->damage(window);
}

void FakeWindowCapture::resize(std::uint32_t window, int width, int height) {
  std::lock_guard lock(state_->mutex);
  auto& w = state_->windows.at(window);
  w.width = width;
  w.height = height;
  state_->damage(window);
}

// The window stays in the table and in the redirected set, so its owner still has to release it;
// destroy() takes it out of both.
void FakeWindowCapture::hide(std::uint32_t window) {
  std::lock_guard lock(state_->mutex);
  state_->windows.at(window).viewable = false;
  state_->end(window, WindowCaptureError{WindowCaptureError::Kind::notViewable, "not shown"});
}

void FakeWindowCapture::destroy(std::uint32_t window) {
  std::lock_guard lock(state_->mutex);
  state_->windows.erase(window);
  state_->redirected.erase(window);
  state_->end(window, WindowCaptureError{WindowCaptureError::Kind::gone, "gone"});
}

std::uint32_t FakeWindowCapture::colour(std::uint32_t window) const {
  std::lock_guard lock(state_->mutex);
  return state_->windows.at(window).rgb;
}

void FakeWindowCapture::failNextCapture(WindowCaptureError error) {
  std::lock_guard lock(state_->mutex);
  state_->nextFailure = std::move(error);
}

void FakeWindowCapture::duringCapture(std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}

std::vector<std::string> FakeWindowCapture::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

int FakeWindowCapture::captures() const {
  std::lock_guard lock(state_->mutex);
  return state_->captures;
}

std::vector<std::uint32_t> FakeWindowCapture::redirected() const {
  std::lock_guard lock(state_->mutex);
  return {state_->redirected.begin(), state_->redirected.end()};
}

WindowCapture::Result<std::shared_ptr<const PixelBuffer>> FakeWindowCapture::capture(
    std::uint32_t window, int width, int height) {
  // The window and the hook are copied out under the mutex so that the hook can run without it and
  // may itself call hide(), setColour() and the like. The picture shows the window as it was
  // before the hook ran.
  std::function<void()> hook;
  State::Window shown;
  {
    std::lock_guard lock(state_->mutex);
    // Counted and logged before any check, so failed captures show up too.
    ++state_->captures;
    state_->calls.push_back("capture " + std::to_string(window) + " " + std::to_string(width) +
                            "x" + std::to_string(height));
    // The failure set by the test comes before the window's own state and is used up here, even
    // when the window is gone.
    if (auto failure = std::exchange(state_->nextFailure, std::nullopt)) return *failure;
    if (auto failure = state_->check(window)) return *failure;
    // Redirected before the requested size is looked at, so a capture that fails for its size
    // still leaves a window to release.
    state_->redirected.insert(window);
    shown = state_->windows.at(window);
    hook = state_->hook;
  }
  if (hook) hook();
  if (width <= 0 || height <= 0)
    return WindowCaptureError{WindowCaptureError::Kind::failed, "no picture size"};
  // The smaller ratio keeps the shape within the box: a 200x100 window asked for at 560x350 has
  // ratios 2.8 and 3.5, so it comes out as 560x280.
  const double k = std::min(static_cast<double>(width) / shown.width,
                            static_cast<double>(height) / shown.height);
  // Rounding could bring a thin side down to nothing, so each side is at least 1: a 200x1 window
  // in a 50x50 box gives 50x1.
  return solid(std::clamp(static_cast<int>(std::lround(shown.width * k)), 1, width),
               std::clamp(static_cast<int>(std::lround(shown.height * k)), 1, height), shown.rgb);
}

WindowCapture::Result<std::unique_ptr<WindowWatch>> FakeWindowCapture::watch(std::uint32_t window) {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back("watch " + std::to_string(window));
  // A watch that fails is logged but leaves the window out of the redirected set.
  if (auto failure = state_->check(window)) return *failure;
  state_->redirected.insert(window);
  return std::unique_ptr<WindowWatch>(std::make_unique<FakeWatch>(state_, window));
}

// Existing watches stay registered; release only takes the window out of the redirected set.
void FakeWindowCapture::release(std::uint32_t window) {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back("release " + std::to_string(window));
  state_->redirected.erase(window);
}

std::shared_ptr<const PixelBuffer> FakeWindowCapture::solid(int width, int height,
                                                            std::uint32_t rgb) {
  auto picture = std::make_shared<PixelBuffer>(PixelFormat::bgrx, width, height);
  for (int y = 0; y < height; ++y) {
    // Rows are found by the stride, which may be larger than four bytes per pixel.
    std::uint8_t* row = picture->plane(0) + static_cast<std::ptrdiff_t>(y) * picture->stride(0);
    for (int x = 0; x < width; ++x) {
      // Lowest byte first, so 0x112233 is stored as 33 22 11 ff.
      row[4 * x] = rgb & 0xff;
      row[4 * x + 1] = (rgb >> 8) & 0xff;
      row[4 * x + 2] = (rgb >> 16) & 0xff;
      row[4 * x + 3] = 0xff;
    }
  }
  return picture;
}

}  // namespace tessaranth::test
