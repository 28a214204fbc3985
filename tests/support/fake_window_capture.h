#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_capture.h"

namespace tessaranth::test {

// A window capture over windows the test describes: each has a colour, a size and a state, and a
// capture is a picture of that colour scaled to fit like the real one. It records what its owner
// asks ("capture 7 560x350", "watch 7", "release 7", "unwatch 7"). draw() and setColour() damage
// a window for its watches; hide() and destroy() end them. Thread-safe, so that a test can change
// windows while a frame queue of its own uses the capture.
class FakeWindowCapture final : public WindowCapture {
 public:
  FakeWindowCapture();
  ~FakeWindowCapture() override;

  // Adds or replaces a viewable window.
  void addWindow(std::uint32_t window, std::uint32_t rgb, int width = 200, int height = 100);
  // Repaints the window in `rgb` (damage even when the colour stays).
  void setColour(std::uint32_t window, std::uint32_t rgb);
  void draw(std::uint32_t window) { setColour(window, colour(window)); }
  void resize(std::uint32_t window, int width, int height);
  // Unmaps (iconifies) the window, or destroys it; its watches end.
  void hide(std::uint32_t window);
  void destroy(std::uint32_t window);
  std::uint32_t colour(std::uint32_t window) const;

  // The next capture fails with this error.
  void failNextCapture(WindowCaptureError error);
  // Runs inside each capture, before the picture is returned (from the capture's caller).
  void duringCapture(std::function<void()> hook);

  std::vector<std::string> calls() const;
  int captures() const;
  // Windows redirected and not released.
  std::vector<std::uint32_t> redirected() const;

  Result<std::shared_ptr<const PixelBuffer>> capture(std::uint32_t window, int width,
                                                     int height) override;
  Result<std::unique_ptr<WindowWatch>> watch(std::uint32_t window) override;
  void release(std::uint32_t window) override;

  // An opaque BGRX picture of one colour.
  static std::shared_ptr<const PixelBuffer> solid(int width, int height, std::uint32_t rgb);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessaranth::test
