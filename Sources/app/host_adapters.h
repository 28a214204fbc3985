#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/published.h"
#include "files/file_center.h"
#include "host/clipboard_exchange.h"
#include "host/clipboard_port.h"
#include "host/file_center_port.h"
#include "host/listener_port.h"
#include "host/network_listener.h"
#include "host/service_advertisement.h"
#include "host/update_store.h"
#include "host/update_store_port.h"

namespace tessaranth {

// The host's file centre behind the controller's port. The centre takes its three callbacks at
// once and calls them on the main queue; the controller sets two of them through the port and the
// composition root the third (the transfer list), all on the main queue before the host starts.
class FileCenterAdapter final : public FileCenterPort {
 public:
  explicit FileCenterAdapter(std::shared_ptr<FileCenter> centre);

  // The centre's list of transfers, as it publishes it. Main queue.
  void setOnChange(std::function<void(std::vector<FileItem>)> handler);

  Executor& queue() override { return centre_->queue(); }
  void received(std::shared_ptr<FileLink> link, std::string device, std::uint8_t op,
                FilePayload payload) override;
  void linked(std::shared_ptr<FileLink> link, std::string name, std::string deviceId) override;
  void linkedBeside(std::shared_ptr<FileLink> link, std::string name,
                    std::string deviceId) override;
  void unlinked(std::shared_ptr<FileLink> link) override;
  void renamed(std::string name) override;
  std::optional<std::string> send(std::vector<std::filesystem::path> files,
                                  FileDestination to) override;
  void cancel(std::string itemId) override;
  void setOnPhoneTakesFiles(std::function<void(bool)> handler) override;
  void setSetClipboard(std::function<void(const std::string&, bool paste)> handler) override;

  FileCenter& centre() { return *centre_; }

 private:
  // Held by the centre's callbacks, so that a handler set later still reaches them.
  struct Handlers {
    std::function<void(std::vector<FileItem>)> onChange;
    std::function<void(bool)> onPhoneTakesFiles;
    std::function<void(const std::string&, bool)> setClipboard;
  };
  std::shared_ptr<FileCenter> centre_;
  std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
};

// The clipboard exchange behind the controller's port; the calls keep their queues.
class ClipboardAdapter final : public ClipboardPort {
 public:
  explicit ClipboardAdapter(std::shared_ptr<ClipboardExchange> exchange)
      : exchange_(std::move(exchange)) {}
  void poll() override { exchange_->pollClipboard(); }
  void linkTakenOver() override { exchange_->linkTookOver(); }
  void liveIntroduced() override { exchange_->liveIntroduced(); }
  void setClipboard(std::string text) override { exchange_->setClipboard(std::move(text)); }
  void setClipboardImage(Bytes image) override { exchange_->setClipboardImage(std::move(image)); }
  std::shared_ptr<ClipboardWrites> writes() const override { return exchange_->writes(); }
  void paste(std::string text, bool thenReturn, PasteTicket ticket) override {
    exchange_->paste(std::move(text), thenReturn, std::move(ticket));
  }
  void fromPhone(const std::string& text, bool paste) override {
    exchange_->clipboardFromPhone(text, paste);
  }

 private:
  std::shared_ptr<ClipboardExchange> exchange_;
};

// The update store behind the controller's port. Sessions read it from their own queues.
class UpdateStoreAdapter final : public UpdateStorePort {
 public:
  explicit UpdateStoreAdapter(std::shared_ptr<UpdateStore> store) : store_(std::move(store)) {}
  std::optional<Release> phone() const override { return store_->phone(); }
  std::optional<Bytes> chunk(std::int64_t build, std::uint64_t offset,
                             std::uint64_t length) const override {
    return store_->chunk(build, offset, length);
  }
  JsonValue entries(std::int64_t after) const override { return store_->entries(after); }
  void setOnChange(std::function<void()> handler) override {
    store_->onChange = std::move(handler);
  }
  void start() override { store_->start(); }

 private:
  std::shared_ptr<UpdateStore> store_;
};

// The TCP listener and the service advertisement that follows it, as the controller starts and
// cancels them. Main queue.
class ListenerAdapter final : public ListenerPort {
 public:
  ListenerAdapter(std::shared_ptr<NetworkListener> listener, ServiceAdvertisement* advertisement)
      : listener_(std::move(listener)), advertisement_(advertisement) {}
  void start() override { listener_->start(); }
  void cancel() override {
    listener_->cancel();
    if (advertisement_) advertisement_->withdraw();
  }
  void handshakeFailed(const std::string& source) override { listener_->handshakeFailed(source); }

 private:
  std::shared_ptr<NetworkListener> listener_;
  ServiceAdvertisement* advertisement_;  // the composition root's; outlives this
};

}  // namespace tessaranth
