#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaranth {

// The type byte of every record. Six runs of consecutive bytes; the peer's input types all share
// the high nibble 5, which the host's dispatch relies on.
enum class MsgType : std::uint8_t {
  // Host to peer, 0x01-0x17.
  hostInfo = 0x01,
  paired,
  videoConfig,
  videoFrame,
  pong,
  clipboardOut,
  audioConfig,
  audioData,
  status,
  cursor,
  updateInfo,
  updateChunk,
  cursorShape,
  clipboardImageOut,
  systemStats,
  phoneShare,
  phoneAck,
  phoneTouch,
  phoneKey,
  phoneText,
  phoneNav,
  phoneKeyframe,
  phoneUnlock,  // 0x17
  // Host services, 0x30-0x38.
  appsRunning = 0x30,
  appIcon,
  appsInstalled,
  appWindows,
  appResult,
  windowsList,
  windowThumb,
  displays,
  agentContext,  // 0x38
  // Peer control, 0x40-0x4C.
  clientInfo = 0x40,
  settings,
  ping,
  frameAck,
  keyframeRequest,
  viewport,
  updateGet,
  end,
  telemetry,
  statsRequest,
  updateCheck,
  viewRegion,
  displaySelect,  // 0x4C
  // Peer input, 0x50-0x5C.
  mouseAbs = 0x50,
  mouseRel,
  mouseButton,
  scroll,
  key,
  text,
  clipboardIn,
  action,
  paste,
  unlock,
  release,
  gesture,
  clipboardImageIn,  // 0x5C
  // Phone screen, phone to host, 0x60-0x63.
  phoneState = 0x60,
  phoneVideoConfig,
  phoneVideoFrame,
  phoneUnlockResult,  // 0x63
  // Apps and windows requests, 0x80-0x8E.
  appsSubscribe = 0x80,
  appsUnsubscribe,
  appsInstalledGet,
  appIconsGet,
  appActivate,
  appOpen,
  appHide,
  appQuit,
  appNewWindow,
  appWindowRaise,
  windowsSubscribe,
  windowsUnsubscribe,
  windowGo,
  windowClose,
  windowPeek,  // 0x8E
};

inline constexpr int kMsgTypeCount = 77;

constexpr std::uint8_t byteOf(MsgType type) { return static_cast<std::uint8_t>(type); }

// The case for a type byte; nothing for a byte outside the 77 values (file operations included).
std::optional<MsgType> msgTypeFrom(std::uint8_t byte);

// The case name, for log lines ("hostInfo", "clipboardImageIn").
std::string_view msgTypeName(MsgType type);

// File-transfer operations n (0 to 11) travel in the type byte, offset by direction; neither range
// meets a MsgType run, so the byte alone tells a record's kind.
enum class FileOpDirection : std::uint8_t { hostToClient = 0x20, clientToHost = 0x70 };
inline constexpr std::uint8_t kFileOpCount = 12;

// The type byte of operation `op` (0 to kFileOpCount - 1) in a direction.
constexpr std::uint8_t fileOpByte(FileOpDirection direction, std::uint8_t op) {
  return static_cast<std::uint8_t>(static_cast<std::uint8_t>(direction) + op);
}

// The operation number a type byte carries in a direction; nothing when the byte is no operation.
constexpr std::optional<std::uint8_t> fileOpNumber(FileOpDirection direction, std::uint8_t byte) {
  const auto base = static_cast<std::uint8_t>(direction);
  if (byte < base || byte - base >= kFileOpCount) return std::nullopt;
  return static_cast<std::uint8_t>(byte - base);
}

}  // namespace tessaranth
