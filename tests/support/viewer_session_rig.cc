#include "support/viewer_session_rig.h"

#include <utility>

namespace tessaranth::test {

ViewerHost ViewerSessionRig::host(std::string name, std::optional<std::string> os,
                                  std::optional<std::string> desktop) {
  ViewerHost viewed;
  viewed.id = "00112233445566778899aabbccddeeff";
  viewed.name = std::move(name);
  viewed.os = std::move(os);
  viewed.desktop = std::move(desktop);
  return viewed;
}

ViewerSessionRig::ViewerSessionRig(const ViewerHost& viewed) {
  ViewerSession::Dependencies deps;
  deps.main = main;
  deps.link = link;
  deps.video = RemoteVideo::make(main);
  deps.audio = RemoteAudio::make(main, viewed.name);
  session = ViewerSession::make(viewed, std::move(deps));
}

void ViewerSessionRig::goOnline(bool relayed) {
  link->goOnline(relayed);
  settle();
}

void ViewerSessionRig::goOffline(ViewerLinkState next) {
  link->goOffline(std::move(next));
  settle();
}

}  // namespace tessaranth::test
