// The client information, once per link, and the stream settings.
#include "viewer/viewer_session.h"

namespace tessaranth {

namespace {

constexpr std::uint8_t kFileHello = 10;

}  // namespace

void ViewerSession::introduce() {
  if (!state->isOnline() || introduced_) return;
  introduced_ = true;

  JsonValue info = JsonValue::object();
  info["client"] = "linux";
  info["edition"] = "linux";
  info["name"] = identity_.hostName;
  info["model"] = model_;
  info["build"] = identity_.build;
  info["version"] = identity_.version;
  info["localCursor"] = true;
  info["decoders"] = JsonValue::array({"hevc", "avc"});
  info["maxPixels"] = RemoteVideo::kMaxPixels;
  JsonValue view = JsonValue::object();
  view["w"] = viewport_.w;
  view["h"] = viewport_.h;
  view["dpi"] = viewport_.dpi;
  info["viewport"] = std::move(view);
  info["clipboard"] = JsonValue::array({"text", "image"});
  info["settings"] = settingsJSON();
  info["hostId"] = pairing_ ? hex(pairing_->hostId()) : std::string();
  send(MsgType::clientInfo, jsonData(info));

  // This viewer takes files.
  link_->send(kFileHello, Bytes{0x01});
  if (files_) files_->linked(link_, name.get(), hostId_);
  if (isKey_) pushClipboard();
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
