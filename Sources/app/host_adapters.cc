/*
 * Joins the controller's port to the file centre in both directions. Calls towards the centre are
 * forwarded directly, while the centre's events pass through callbacks that the constructor
 * installs once. Each callback looks in a shared block of handlers when its event arrives, and the
 * setters only replace an entry in that block.
 */
#include "app/host_adapters.h"

#include <utility>

namespace tessaranth {

FileCenterAdapter::FileCenterAdapter(std::shared_ptr<FileCenter> centre)
    : centre_(std::move(centre)) {
  FileCenter::Callbacks callbacks;
  // The lambda holds the block and not this, so it stays valid if the centre outlives the adapter.
  // An event that finds no handler is dropped, not kept for a later one.
  callbacks.onChange = [handlers = handlers_](std::vector<FileItem> items) {
    if (handlers->onChange) handlers->onChange(std::move(items));
  };
  callbacks.setClipboard = [handlers = handlers_](std::string text, bool paste) {
    if (handlers->setClipboard) handlers->setClipboard(text, paste);
  };
  callbacks.onPhoneTakesFiles = [handlers = handlers_](bool takes) {
    if (handlers->onPhoneTakesFiles) handlers->onPhoneTakesFiles(takes);
  };
  // The parameter was moved from above, so only the member may be used here; it must not be null.
  centre_->setCallbacks(std::move(callbacks));
}

void FileCenterAdapter::setOnChange(std::function<void(std::vector<FileItem>)> handler) {
  handlers_->onChange = std::move(handler);
}

void FileCenterAdapter::received(std::shared_ptr<FileLink> link, std::string device,
                                 std::uint8_t op, FilePayload payload) {
  centre_->received(std::move(link), std::move(device), op, std::move(payload));
}

void FileCenterAdapter::linked(std::shared_ptr<FileLink> link, std::string name,
                               std::string deviceId) {
  centre_->linked(std::move(link), std::move(name), std::move(deviceId));
}

void FileCenterAdapter::linkedBeside(std::shared_ptr<FileLink> link, std::string name,
                                     std::string deviceId) {
  centre_->linkedBeside(std::move(link), std::move(name), std::move(deviceId));
}

void FileCenterAdapter::unlinked(std::shared_ptr<FileLink> link) {
  centre_->unlinked(std::move(link));
}

void FileCenterAdapter::renamed(std::string name) { centre_->renamed(std::move(name)); }

void FileCenterAdapter::cancel(std::string itemId) { centre_->cancel(std::move(itemId)); }

std::optional<std::string> FileCenterAdapter::send(std::vector<std::filesystem::path> files,
                                                   FileDestination to) {
  return centre_->send(files, std::move(to));
}

void FileCenterAdapter::setOnPhoneTakesFiles(std::function<void(bool)> handler) {
  // Replaces the previous handler without a lock; an empty one turns the event off.
  handlers_->onPhoneTakesFiles = std::move(handler);
}

void FileCenterAdapter::setSetClipboard(
    std::function<void(const std::string&, bool paste)> handler) {
  handlers_->setClipboard = std::move(handler);
}

}  // namespace tessaranth
