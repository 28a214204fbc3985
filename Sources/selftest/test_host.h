#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/serial_queue.h"
#include "session/host_services.h"

namespace tessaranth {

class FileCenter;
class UpdateStore;

// The host a real Session stands on in the self-test: a real pairing store (made by the group in
// its folder), a real input injector over a sink that posts nothing, "Test Mac" and "9.9.9", no
// relay; waking the display, the clipboard and paste are accepted and ignored. The file centre
// and the update store are real, made on first use and kept inside the group's folder, with
// nothing announced; a host part that no session asks for is never made. No pipeline, agents,
// dry run or window locator.
//
// It must outlive every session made on it (a session holds its host by reference). Members
// may be called from a session's queue; the lazy ones are made under a lock. Not final: the
// self-test's own tests hand the groups hosts that are wrong on purpose.
class TestHost : public HostServices {
 public:
  // `folder` is the group's fixture folder; the host neither makes nor removes it.
  TestHost(std::shared_ptr<PairingStore> store, std::filesystem::path folder);
  ~TestHost() override;
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  PairingStore& store() override { return *store_; }
  InputInjector& input() override { return *input_; }
  std::string hostName() const override { return "Test Mac"; }
  std::string version() const override { return "9.9.9"; }
  std::optional<JsonValue> relayInfo() const override { return std::nullopt; }
  void wakeDisplay() override {}
  void setClipboard(std::string) override {}
  void setClipboardImage(Bytes) override {}
  void paste(std::string, bool, PasteTicket) override {}
  FileReceiver* files() override;
  UpdateSource* updates() override;

  // Whether files() or updates() has made its object yet.
  bool madeFiles() const;
  bool madeUpdates() const;

 private:
  std::shared_ptr<PairingStore> store_;
  std::filesystem::path folder_;
  std::shared_ptr<InputInjector> input_;
  // The queue that the file centre's and the update store's callbacks run on.
  std::shared_ptr<SerialQueue> main_ = SerialQueue::make("selftest.main");

  mutable std::mutex mutex_;
  std::shared_ptr<FileCenter> files_;
  std::shared_ptr<UpdateStore> updates_;
};

}  // namespace tessaranth
