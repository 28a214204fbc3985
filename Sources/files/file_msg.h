#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/bytes.h"

namespace tessaranth {

// The twelve file-transfer operations. They have no message type of their own: the record's type
// byte carries the operation, offset by the writer's side of the link.
enum class FileOp : std::uint8_t {
  offer = 0,
  accept = 1,
  reject = 2,
  chunk = 3,
  ack = 4,
  done = 5,
  cancel = 6,
  saved = 7,
  openURL = 8,
  clipboardSet = 9,
  hello = 10,
  result = 11,
};

// Nothing for 12 and above.
std::optional<FileOp> fileOpFromRaw(std::uint8_t raw);
// The case name, for log lines ("offer", "openURL", ...).
std::string_view fileOpName(FileOp op);

// Type bytes: a host writes operation n as 0x20 + n, a client as 0x70 + n.
inline constexpr std::uint8_t kHostFileBase = 0x20;
inline constexpr std::uint8_t kClientFileBase = 0x70;
constexpr std::uint8_t hostTypeByte(FileOp op) {
  return static_cast<std::uint8_t>(kHostFileBase + static_cast<std::uint8_t>(op));
}
constexpr std::uint8_t clientTypeByte(FileOp op) {
  return static_cast<std::uint8_t>(kClientFileBase + static_cast<std::uint8_t>(op));
}
// How a host reads a received type byte: 0x70-0x7B is an operation; anything else (0x7C-0x7F
// included) goes on to the ordinary dispatch.
std::optional<FileOp> fileOpFromClientByte(std::uint8_t typeByte);
// How a viewer reads one: 0x20-0x2B is an operation; anything else goes on to the ordinary
// dispatch. (The viewer itself drops openURL and clipboardSet, which only hosts answer.)
std::optional<FileOp> fileOpFromHostByte(std::uint8_t typeByte);

enum class FileKind : std::uint8_t { file = 0, image = 1, video = 2, audio = 3 };

// Nothing for 4 and above.
std::optional<FileKind> fileKindFromRaw(std::uint8_t raw);
// "image/..." is image, "video/..." video, "audio/..." audio (any case); everything else file.
FileKind fileKindFromMime(std::string_view mime);

// Why a receiver refused an offer; the text is what the sender shows.
enum class FileRejectReason : std::uint8_t {
  tooBig = 1,
  noSpace = 2,
  cannotSave = 3,
  declined = 4
};

// Nothing for 0 and for 5 and above.
std::optional<FileRejectReason> fileRejectReasonFromRaw(std::uint8_t raw);
// The sender's text for a raw reason byte: "Too big (4 GB at most)", ..., "Refused" for unknown.
std::string_view fileRejectText(std::uint8_t raw);

// The outcome in a saved record.
enum class FileSavedStatus : std::uint8_t { saved = 0, damaged = 1, notSaved = 2 };

// Cancel reasons (plain bytes; receivers do not act on them).
inline constexpr std::uint8_t kCancelByUser = 0;
inline constexpr std::uint8_t kCancelReadFailed = 1;
inline constexpr std::uint8_t kCancelWriteFailed = 2;

// Result records: request byte, then status byte.
inline constexpr std::uint8_t kResultOpenURL = 1;
inline constexpr std::uint8_t kResultClipboardSet = 2;

// The first record of a transfer: what the sender offers. Reading one checks only its length; the
// receiver checks the size and sanitises the name.
struct FileOffer {
  std::uint32_t id = 0;
  std::uint64_t size = 0;
  FileKind kind = FileKind::file;
  std::uint32_t batch = 0;
  std::uint16_t index = 0;
  std::uint16_t count = 0;
  std::string name;
  std::string mime;

  // The offer payload; the name is cut to its first 1024 bytes (on bytes, not characters).
  Bytes encoded() const;
  // Throws WireError::truncated() for a payload shorter than its fields. Texts are decoded
  // leniently; the MIME type keeps its first 255 bytes; a kind byte of 4 or more reads as file.
  static FileOffer fromPayload(ByteView payload);

  bool operator==(const FileOffer&) const = default;
};

// Writers and readers of the fixed file-transfer payloads. Each writer reserves its whole payload
// once (a chunk is built with one allocation and one copy of its data). Each reader throws
// WireError::truncated() when its fields run past the end and ignores bytes after them.
namespace FileMsg {

struct IdOffset {
  std::uint32_t id;
  std::uint64_t offset;
};
struct Chunk {
  std::uint32_t id;
  std::uint64_t offset;
  ByteView data;  // inside the payload that was read
};
struct Done {
  std::uint32_t id;
  ByteView sha256;  // 32 bytes, inside the payload that was read
};
struct Saved {
  std::uint32_t id;
  FileSavedStatus status;
  std::string text;
};
struct IdByte {
  std::uint32_t id;
  std::uint8_t byte;
};

// accept and ack: 12 bytes.
Bytes idOffset(std::uint32_t id, std::uint64_t offset);
IdOffset readIdOffset(ByteView payload);

// chunk: 12 bytes and the data.
Bytes chunk(std::uint32_t id, std::uint64_t offset, ByteView data);
// A chunk's payload with its id and offset written and `length` bytes left for the data (from
// kChunkHeader on), so that the sender reads the file straight into the record. Built in
// `storage` when given: storage at least that long already is shortened, never filled.
inline constexpr std::size_t kChunkHeader = 12;
Bytes chunkToFill(std::uint32_t id, std::uint64_t offset, std::size_t length, Bytes storage = {});
Chunk readChunk(ByteView payload);

// done: id and the digest it is handed.
Bytes done(std::uint32_t id, ByteView sha256);
Done readDone(ByteView payload);

// saved: 5 bytes and the whole text. A status byte other than 0 and 1 reads as notSaved.
Bytes saved(std::uint32_t id, FileSavedStatus status, std::string_view name);
Saved readSaved(ByteView payload);

// reject and cancel: 5 bytes.
Bytes idByte(std::uint32_t id, std::uint8_t byte);
IdByte readIdByte(ByteView payload);

}  // namespace FileMsg

}  // namespace tessaranth
