/*
 * Turns a raw record byte into a MsgType and a MsgType into its name, using two constant tables.
 * The run table decides which bytes are accepted, and the name table supplies the text. A
 * compile-time walk over both proves that they describe the same values in the same order, so the
 * lookups need no check of their own. Nothing here changes at run time, so calls may come in any
 * order and from several threads.
 */
#include "wire/msg_type.h"

#include <array>
#include <utility>

namespace tessaranth {

namespace {

// A closed range of type bytes: both ends belong to it, so 0x60 to 0x63 covers four values.
struct Run {
  std::uint8_t first;
  std::uint8_t last;
};

// A type added to the enum needs its byte inside a run here, a row in kNames at the same position
// and a higher kMsgTypeCount.
constexpr std::array<Run, 6> kRuns{{
    {0x01, 0x17},
    {0x30, 0x38},
    {0x40, 0x4C},
    {0x50, 0x5C},
    {0x60, 0x63},
    {0x80, 0x8E},
}};

// The array size is fixed by kMsgTypeCount: a surplus row does not compile, and a missing one
// leaves a zero entry at the end, which matches no run and fails the check below.
constexpr std::array<std::pair<MsgType, std::string_view>, kMsgTypeCount> kNames{{
    {MsgType::hostInfo, "hostInfo"},
    {MsgType::paired, "paired"},
    {MsgType::videoConfig, "videoConfig"},
    {MsgType::videoFrame, "videoFrame"},
    {MsgType::pong, "pong"},
    {MsgType::clipboardOut, "clipboardOut"},
    {MsgType::audioConfig, "audioConfig"},
    {MsgType::audioData, "audioData"},
    {MsgType::status, "status"},
    {MsgType::cursor, "cursor"},
    {MsgType::updateInfo, "updateInfo"},
    {MsgType::updateChunk, "updateChunk"},
    {MsgType::cursorShape, "cursorShape"},
    {MsgType::clipboardImageOut, "clipboardImageOut"},
    {MsgType::systemStats, "systemStats"},
    {MsgType::phoneShare, "phoneShare"},
    {MsgType::phoneAck, "phoneAck"},
    {MsgType::phoneTouch, "phoneTouch"},
    {MsgType::phoneKey, "phoneKey"},
    {MsgType::phoneText, "phoneText"},
    {MsgType::phoneNav, "phoneNav"},
    {MsgType::phoneKeyframe, "phoneKeyframe"},
    {MsgType::phoneUnlock, "phoneUnlock"},
    {MsgType::appsRunning, "appsRunning"},
    {MsgType::appIcon, "appIcon"},
    {MsgType::appsInstalled, "appsInstalled"},
    {MsgType::appWindows, "appWindows"},
    {MsgType::appResult, "appResult"},
    {MsgType::windowsList, "windowsList"},
    {MsgType::windowThumb, "windowThumb"},
    {MsgType::displays, "displays"},
    {MsgType::agentContext, "agentContext"},
    {MsgType::clientInfo, "clientInfo"},
    {MsgType::settings, "settings"},
    {MsgType::ping, "ping"},
    {MsgType::frameAck, "frameAck"},
    {MsgType::keyframeRequest, "keyframeRequest"},
    {MsgType::viewport, "viewport"},
    {MsgType::updateGet, "updateGet"},
    {MsgType::end, "end"},
    {MsgType::telemetry, "telemetry"},
    {MsgType::statsRequest, "statsRequest"},
    {MsgType::updateCheck, "updateCheck"},
    {MsgType::viewRegion, "viewRegion"},
    {MsgType::displaySelect, "displaySelect"},
    {MsgType::mouseAbs, "mouseAbs"},
    {MsgType::mouseRel, "mouseRel"},
    {MsgType::mouseButton, "mouseButton"},
    {MsgType::scroll, "scroll"},
    {MsgType::key, "key"},
    {MsgType::text, "text"},
    {MsgType::clipboardIn, "clipboardIn"},
    {MsgType::action, "action"},
    {MsgType::paste, "paste"},
    {MsgType::unlock, "unlock"},
    {MsgType::release, "release"},
    {MsgType::gesture, "gesture"},
    {MsgType::clipboardImageIn, "clipboardImageIn"},
    {MsgType::phoneState, "phoneState"},
    {MsgType::phoneVideoConfig, "phoneVideoConfig"},
    {MsgType::phoneVideoFrame, "phoneVideoFrame"},
    {MsgType::phoneUnlockResult, "phoneUnlockResult"},
    {MsgType::appsSubscribe, "appsSubscribe"},
    {MsgType::appsUnsubscribe, "appsUnsubscribe"},
    {MsgType::appsInstalledGet, "appsInstalledGet"},
    {MsgType::appIconsGet, "appIconsGet"},
    {MsgType::appActivate, "appActivate"},
    {MsgType::appOpen, "appOpen"},
    {MsgType::appHide, "appHide"},
    {MsgType::appQuit, "appQuit"},
    {MsgType::appNewWindow, "appNewWindow"},
    {MsgType::appWindowRaise, "appWindowRaise"},
    {MsgType::windowsSubscribe, "windowsSubscribe"},
    {MsgType::windowsUnsubscribe, "windowsUnsubscribe"},
    {MsgType::windowGo, "windowGo"},
    {MsgType::windowClose, "windowClose"},
    {MsgType::windowPeek, "windowPeek"},
}};

// The runs hold exactly the 77 cases, and the name table lists them in byte order.
constexpr bool namesFollowRuns() {
  // Runs on across the runs: the first ends at index 22 (0x17), so 0x30 is expected at index 23.
  std::size_t index = 0;
  for (const Run& run : kRuns) {
    // An int counter can pass 0xFF, so the loop would end even for a run whose last byte is 0xFF.
    for (int byte = run.first; byte <= run.last; ++byte, ++index) {
      // The bound is tested first, so runs longer than the table give false instead of a read past
      // its end.
      if (index >= kNames.size() || byteOf(kNames[index].first) != byte) return false;
    }
  }
  // Rows left over after the last run mean a name whose byte msgTypeFrom would refuse.
  return index == kNames.size();
}
static_assert(namesFollowRuns());

}  // namespace

std::optional<MsgType> msgTypeFrom(std::uint8_t byte) {
  for (const Run& run : kRuns) {
    // The cast is sound because the assertion above ties each byte in a run to a named case. 0x18
    // falls between two runs and gives nothing.
    if (byte >= run.first && byte <= run.last) return static_cast<MsgType>(byte);
  }
  return std::nullopt;
}

// The view points at a string literal, so it stays valid for the whole program.
std::string_view msgTypeName(MsgType type) {
  for (const auto& [candidate, name] : kNames) {
    if (candidate == type) return name;
  }
  // Reached only by a value cast from a byte outside the runs, such as 0x20.
  return "unknown";
}

}  // namespace tessaranth
