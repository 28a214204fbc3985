#include "viewer/client_information.h"

#include "viewer/remote_video.h"

namespace tessaranth {

JsonValue ClientInformation::json(const HostIdentity& identity, const std::string& model) const {
  JsonValue info = JsonValue::object();
  info["client"] = "linux";
  info["edition"] = "linux";
  info["name"] = identity.hostName;
  info["model"] = model;
  info["build"] = identity.build;
  info["version"] = identity.version;
  info["localCursor"] = true;
  info["decoders"] = JsonValue::array({"hevc", "avc"});
  info["maxPixels"] = RemoteVideo::kMaxPixels;
  JsonValue view = JsonValue::object();
  view["w"] = w;
  view["h"] = h;
  view["dpi"] = dpi;
  info["viewport"] = std::move(view);
  info["clipboard"] = JsonValue::array({"text", "image"});
  // The host may send its large records in pieces (RecordPieces), so that its pongs pass them.
  info["pieces"] = true;
  info["settings"] = settings;
  info["hostId"] = hostId;
  return info;
}

}  // namespace tessaranth
