#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/desktop_layer.h"

namespace tessaranth::test {

// A desktop layer whose model the test sets, which records the requests the model takes (by the
// same rules as the real one) and answers places() from a table. Thread-safe.
class FakeDesktopLayer final : public DesktopLayer {
 public:
  struct Request {
    enum class Kind { activate, showDesktop, iconify, close };
    Kind kind;
    std::uint32_t value;  // the window, or the desktop's index
    bool operator==(const Request&) const = default;
  };

  // Replaces the model and queues a call of every observer.
  void setModel(DesktopModel model);
  void setPlace(std::uint32_t window, std::optional<WindowPlace> place);
  std::vector<Request> requests() const;

  std::shared_ptr<const DesktopModel> model() const override;
  Token observe(Executor& queue, std::function<void()> changed) override;
  void unobserve(Token token) override;
  std::vector<std::optional<WindowPlace>> places(
      const std::vector<std::uint32_t>& windows) override;
  bool activate(std::uint32_t window) override;
  bool showDesktop(std::uint32_t index) override;
  bool iconify(std::uint32_t window) override;
  bool close(std::uint32_t window) override;

 private:
  bool ask(Request request, bool (DesktopModel::*takes)(std::uint32_t) const);

  mutable std::mutex mutex_;
  std::shared_ptr<const DesktopModel> model_ = std::make_shared<DesktopModel>();
  std::map<Token, std::pair<Executor*, std::function<void()>>> observers_;
  Token lastToken_ = 0;
  std::map<std::uint32_t, WindowPlace> places_;
  std::vector<Request> requests_;
};

}  // namespace tessaranth::test
