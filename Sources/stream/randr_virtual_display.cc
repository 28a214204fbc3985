/*
 * Lights up an idle RandR output as the helper's display and takes it away again. create() opens
 * the connection and picks an output and a CRTC without changing the server, apply() makes one
 * mode per requested size and shows the first, and select() switches between those modes. Each
 * switch reads the current arrangement, edits this display's CRTC and the screen size in it, and
 * applies the whole. destroy() needs the output, CRTC and modes remembered by the earlier calls.
 */
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/randr_screen.h"
#include "stream/display_arrangement_store.h"
#include "stream/virtual_display_backend.h"
#include "wire/app_paths.h"
#include "wire/log.h"

namespace tessaranth {
namespace {

constexpr int kMaxSide = 7680;
constexpr int kRefresh = 60;

// A prefix test that ignores case: Virtual-1 and DUMMY0 match, HDMI-1 does not.
bool offeredForVirtualUse(const std::string& name) {
  std::string upper;
  for (char ch : name)
    upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
  return upper.rfind("VIRTUAL", 0) == 0 || upper.rfind("DUMMY", 0) == 0;
}

// The helper's RandR backend. X11 has no split of points and pixels: a size of w x h points is a
// mode of w x h pixels on an output the driver offers for virtual use (VIRTUAL or DUMMY) that
// shows nothing yet. The output is placed right of everything else, and the screen grows for it
// and shrinks back when it goes.
class RandrVirtualDisplay final : public VirtualDisplayBackend {
 public:
  ~RandrVirtualDisplay() override { destroy(); }

  // Answers nothing when the session cannot be opened, a size has a side outside 1 to 7680, or no
  // suitable output is free. One bad size refuses the whole list, before an output is picked.
  std::optional<DisplayId> create(std::uint32_t, Size, const std::vector<Size>& sizes) override {
    auto opened = XConnection::openSession();
    if (auto* failure = std::get_if<XUnavailable>(&opened)) {
      Log::info("display: helper: " + failure->message());
      return std::nullopt;
    }
    connection_ = std::move(std::get<std::unique_ptr<XConnection>>(opened));
    screen_ = std::make_unique<RandrScreen>(connection_);
    if (!screen_->available()) return std::nullopt;
    for (const auto& size : sizes) {
      if (size.width < 1 || size.height < 1 || size.width > kMaxSide || size.height > kMaxSide) {
        return std::nullopt;
      }
    }
    auto arrangement = screen_->arrangement();
    if (!arrangement) return std::nullopt;
    for (const auto& output : screen_->outputs()) {
      if (output.crtc != 0 || !offeredForVirtualUse(output.name)) continue;
      for (auto crtc : output.crtcs) {
        auto it = std::find_if(arrangement->crtcs.begin(), arrangement->crtcs.end(),
                               [&](const RandrCrtc& c) { return c.crtc == crtc; });
        // Only a CRTC with neither mode nor outputs will do; taking another would disturb a
        // display that is already showing.
        if (it != arrangement->crtcs.end() && it->mode == 0 && it->outputs.empty()) {
          output_ = output.id;
          crtc_ = crtc;
          sizes_ = sizes;
          return output.id;
        }
      }
    }
    return std::nullopt;
  }

  // The arrangement is saved before the first mode is made. A failure part of the way returns at
  // once and leaves the modes made so far in modes_, for destroy() to remove.
  bool apply() override {
    DisplayArrangementStore store(AppPaths::support(), *screen_);
    if (!store.saveIfAbsent()) return false;
    for (const auto& size : sizes_) {
      const int w = static_cast<int>(size.width);
      const int h = static_cast<int>(size.height);
      // The process id keeps the names of two helpers apart: process 4242 at 1920 x 1080 gives the
      // prefix followed by 4242-1920x1080.
      const std::string name = std::string(kHelperModePrefix) + std::to_string(::getpid()) + "-" +
                               std::to_string(w) + "x" + std::to_string(h);
      auto mode = screen_->createMode(name, w, h, kRefresh);
      if (!mode) return false;
      // Recorded before it is attached, so that destroy() also finds a mode whose attaching
      // failed. The order matches sizes_, which lets one index serve both lists.
      modes_.push_back(*mode);
      if (!screen_->addOutputMode(output_, *mode)) return false;
    }
    return show(0);
  }

  // Only a size given to create() is accepted, by exact match.
  bool select(Size points) override {
    if (!screen_) return false;
    auto it = std::find(sizes_.begin(), sizes_.end(), points);
    if (it == sizes_.end()) return false;
    return show(static_cast<std::size_t>(it - sizes_.begin()));
  }

  // Also run by the destructor; the cleared output_ makes a second call do nothing.
  void destroy() override {
    if (!screen_ || output_ == 0) return;
    if (auto arrangement = screen_->arrangement()) {
      for (auto& crtc : arrangement->crtcs) {
        // The CRTC is switched off first, because the server does not give up a mode that is in
        // use.
        if (crtc.crtc == crtc_ && crtc.mode != 0) crtc.mode = 0;
      }
      resize(*arrangement);
      screen_->apply(*arrangement);
    }
    // Every mode leaves the output's list before it is destroyed, since RandR refuses to destroy
    // one that an output still holds.
    for (auto mode : modes_) screen_->deleteOutputMode(output_, mode);
    for (auto mode : modes_) screen_->destroyMode(mode);
    modes_.clear();
    output_ = 0;
  }

 private:
  static void resize(RandrArrangement& a) {
    auto [w, h] = boundingSize(a.crtcs);
    auto [mw, mh] = screenMillimeters(a, w, h);
    a.width = w;
    a.height = h;
    a.mmWidth = mw;
    a.mmHeight = mh;
  }

  // Fails for an index without a mode, which covers calls before apply() and after destroy().
  bool show(std::size_t index) {
    if (index >= modes_.size()) return false;
    auto arrangement = screen_->arrangement();
    if (!arrangement) return false;
    int right = 0;
    std::optional<std::pair<int, int>> placed;
    for (const auto& crtc : arrangement->crtcs) {
      if (crtc.mode == 0) continue;
      if (crtc.crtc == crtc_) {
        placed = {crtc.x, crtc.y};
      } else {
        // The farthest right edge of the other active CRTCs: 1920 pixels at 0 and 2560 at 1920
        // give 4480, so a new display starts at 4480,0.
        right = std::max(right, crtc.x + crtc.width);
      }
    }
    for (auto& crtc : arrangement->crtcs) {
      if (crtc.crtc != crtc_) continue;
      // A display already placed (or mirrored onto) keeps its origin; a new one goes beside.
      crtc.x = placed ? placed->first : right;
      crtc.y = placed ? placed->second : 0;
      crtc.mode = modes_[index];
      crtc.rotation = 1;
      crtc.outputs = {output_};
      crtc.width = static_cast<int>(sizes_[index].width);
      crtc.height = static_cast<int>(sizes_[index].height);
    }
    // Comes after the new size is entered, so that the screen covers it: 1920 pixels placed at
    // 4480 need a width of 6400.
    resize(*arrangement);
    return screen_->apply(*arrangement) == 0;
  }

  std::shared_ptr<XConnection> connection_;
  std::unique_ptr<RandrScreen> screen_;
  std::uint32_t output_ = 0;
  std::uint32_t crtc_ = 0;
  std::vector<Size> sizes_;
  std::vector<std::uint32_t> modes_;
};

}  // namespace

std::unique_ptr<VirtualDisplayBackend> makeRandrVirtualDisplay() {
  return std::make_unique<RandrVirtualDisplay>();
}

}  // namespace tessaranth
