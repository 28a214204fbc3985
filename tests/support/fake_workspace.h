#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/workspace.h"

namespace tessaranth::test {

// A workspace whose apps, events and availability the test sets. Thread-safe.
class FakeWorkspace final : public Workspace {
 public:
  void setSnapshot(WorkspaceSnapshot snapshot);
  // Queues `event` for every observer on its queue.
  void emit(const WorkspaceEvent& event);
  void setUnavailable(std::optional<XUnavailable> why);
  void setDesktop(std::shared_ptr<DesktopLayer> desktop);
  // How many observers are registered now.
  std::size_t observerCount() const;

  std::optional<XUnavailable> unavailable() const override;
  std::shared_ptr<const WorkspaceSnapshot> snapshot() const override;
  Token observe(Executor& queue, Observer observer) override;
  void unobserve(Token token) override;
  std::shared_ptr<DesktopLayer> desktop() const override;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const WorkspaceSnapshot> snapshot_ = std::make_shared<WorkspaceSnapshot>();
  std::optional<XUnavailable> unavailable_;
  std::shared_ptr<DesktopLayer> desktop_;
  std::map<Token, std::pair<Executor*, Observer>> observers_;
  Token lastToken_ = 0;
};

}  // namespace tessaranth::test
