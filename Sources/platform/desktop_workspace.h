#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "platform/application_folders.h"
#include "platform/desktop_layer.h"
#include "platform/proc_folder.h"
#include "platform/workspace.h"

namespace tessaranth {

// The workspace over the desktop layer: the layer's clients grouped by process, each process
// known by its desktop entry (AppEntries, AppIdentity), its start time and executable from
// /proc. An identity is worked out once per pid and start time, so a reused pid is a new app;
// the entries are read again at most every kEntriesMaxAge, and only when a new process needs
// them. Its state lives on the given worker queue, where model changes are turned into a new
// snapshot and events (for what was there when the layer was first read, or across a window
// manager's absence, only `reloaded`); disk reads never run on the main thread.
class DesktopWorkspace final : public Workspace {
 public:
  struct Sources {
    ProcFolder proc;
    ApplicationFolders folders;
    std::vector<std::string> locales;
    std::int32_t ownPid = 0;  // this process, whose windows never count
    // /proc, this user's applications folders, the messages locale and getpid().
    static Sources system();
  };

  static constexpr Duration kEntriesMaxAge = std::chrono::seconds(20);

  DesktopWorkspace(std::shared_ptr<DesktopLayer> layer, std::shared_ptr<Executor> queue,
                   Sources sources);
  // A workspace that stays empty because X cannot serve.
  explicit DesktopWorkspace(XUnavailable why);
  ~DesktopWorkspace() override;
  DesktopWorkspace(const DesktopWorkspace&) = delete;
  DesktopWorkspace& operator=(const DesktopWorkspace&) = delete;

  std::optional<XUnavailable> unavailable() const override;
  std::shared_ptr<const WorkspaceSnapshot> snapshot() const override;
  Token observe(Executor& queue, Observer observer) override;
  void unobserve(Token token) override;
  std::shared_ptr<DesktopLayer> desktop() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::optional<XUnavailable> unavailable_;
  DesktopLayer::Token layerToken_ = 0;
};

}  // namespace tessaranth
