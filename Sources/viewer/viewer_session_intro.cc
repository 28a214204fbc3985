// The client information, once per link, and the stream settings.
#include "viewer/client_information.h"
#include "viewer/viewer_session.h"

namespace tessaranth {

namespace {

constexpr std::uint8_t kFileHello = 10;

}  // namespace

void ViewerSession::introduce() {
  if (!state->isOnline() || introduced_) return;
  introduced_ = true;

  ClientInformation info;
  info.w = viewport_.w;
  info.h = viewport_.h;
  info.dpi = viewport_.dpi;
  info.settings = settingsJSON();
  info.hostId = pairing_ ? hex(pairing_->hostId()) : std::string();
  send(MsgType::clientInfo, jsonData(info.json(identity_, model_)));

  // This viewer takes files.
  link_->send(kFileHello, Bytes{0x01});
  if (files_) files_->linked(link_, name.get(), hostId_);
  // A newer copy goes instead of a cut one; else the cut one goes again, after the introduction
  // and beside the video it starts.
  if (isKey_) pushClipboard();
  resendCutClipboard();
}

JsonValue ViewerSession::settingsJSON() const {
  JsonValue settings = JsonValue::object();
  settings["displayMode"] = std::string(rawValue(displayMode.get()));
  settings["resolution"] = "auto";
  settings["zoom"] = 1;
  settings["fps"] = viewport_.fps;
  settings["codec"] = "auto";
  settings["audio"] = audio.get();
  settings["video"] = visible_;
  settings["scale"] = viewport_.scale;
  settings["path"] = relayed.get() ? "relay" : "direct";
  return settings;
}

void ViewerSession::pushSettings() {
  if (!state->isOnline()) return;
  send(MsgType::settings, jsonData(settingsJSON()));
}

}  // namespace tessaranth
