/*
 * Converts between the bytes of file-transfer records and typed values. The raw-byte functions
 * give nothing for a value outside their enumeration, and their callers choose the fallback. Each
 * payload begins with the transfer's id and carries no field tags, so a writer and its reader must
 * keep the same order and widths. Nothing is remembered between calls: matching ids and offsets to
 * a transfer is up to the caller.
 */
#include "files/file_msg.h"

#include <algorithm>
#include <cctype>

#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/utf8.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

constexpr std::size_t kNameBytes = 1024;
constexpr std::size_t kMimeBytes = 255;

// `prefix` must be given in lower case, because only the characters of `text` are lowered before
// comparing.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char want, char c) {
           // The cast matters: tolower is undefined for a negative char, which a byte above 0x7F
           // can be.
           return std::tolower(static_cast<unsigned char>(c)) == want;
         });
}

}  // namespace

std::optional<FileOp> fileOpFromRaw(std::uint8_t raw) {
  // Relies on the operations being numbered without gaps and on `result` being the last. An
  // operation added after it must take its place here.
  if (raw > static_cast<std::uint8_t>(FileOp::result)) return std::nullopt;
  return static_cast<FileOp>(raw);
}

std::string_view fileOpName(FileOp op) {
  switch (op) {
    case FileOp::offer:
      return "offer";
    case FileOp::accept:
      return "accept";
    case FileOp::reject:
      return "reject";
    case FileOp::chunk:
      return "chunk";
    case FileOp::ack:
      return "ack";
    case FileOp::done:
      return "done";
    case FileOp::cancel:
      return "cancel";
    case FileOp::saved:
      return "saved";
    case FileOp::openURL:
      return "openURL";
    case FileOp::clipboardSet:
      return "clipboardSet";
    case FileOp::hello:
      return "hello";
    case FileOp::result:
      return "result";
  }
  return "unknown";
}

std::optional<FileOp> fileOpFromClientByte(std::uint8_t typeByte) {
  // The range check comes before the subtraction, which would otherwise wrap for smaller bytes.
  // 0x73 becomes 3, chunk; 0x7C passes here as 12 and is turned down by fileOpFromRaw.
  if (typeByte < kClientFileBase || typeByte > kClientFileBase + 0x0F) return std::nullopt;
  return fileOpFromRaw(static_cast<std::uint8_t>(typeByte - kClientFileBase));
}

std::optional<FileOp> fileOpFromHostByte(std::uint8_t typeByte) {
  // Compares the high four bits, so 0x20 to 0x2F pass. 0x25 becomes 5, done; 0x2C becomes 12,
  // which is no operation.
  if ((typeByte >> 4) != (kHostFileBase >> 4)) return std::nullopt;
  return fileOpFromRaw(static_cast<std::uint8_t>(typeByte - kHostFileBase));
}

std::optional<FileKind> fileKindFromRaw(std::uint8_t raw) {
  if (raw > static_cast<std::uint8_t>(FileKind::audio)) return std::nullopt;
  return static_cast<FileKind>(raw);
}

FileKind fileKindFromMime(std::string_view mime) {
  if (startsWithIgnoringCase(mime, "image/")) return FileKind::image;
  if (startsWithIgnoringCase(mime, "video/")) return FileKind::video;
  if (startsWithIgnoringCase(mime, "audio/")) return FileKind::audio;
  return FileKind::file;
}

std::optional<FileRejectReason> fileRejectReasonFromRaw(std::uint8_t raw) {
  // Zero needs its own test, since the reasons start at 1 and the cast would accept it.
  if (raw < 1 || raw > static_cast<std::uint8_t>(FileRejectReason::declined)) return std::nullopt;
  return static_cast<FileRejectReason>(raw);
}

std::string_view fileRejectText(std::uint8_t raw) {
  auto reason = fileRejectReasonFromRaw(raw);
  if (!reason) return "Refused";
  switch (*reason) {
    case FileRejectReason::tooBig:
      return "Too big (4 GB at most)";
    case FileRejectReason::noSpace:
      return "Not enough space";
    case FileRejectReason::cannotSave:
      return "Couldn't save it";
    case FileRejectReason::declined:
      return "Declined";
  }
  return "Refused";
}

Bytes FileOffer::encoded() const {
  // The cut also keeps the length within the 16-bit field written below. It may split a multi-byte
  // character, which the reader's lenient decoding has to absorb.
  const std::size_t nameBytes = std::min(name.size(), kNameBytes);
  // The fixed fields take 23 bytes (4+8+1+4+2+2+2), so 32 covers them with room to spare.
  ByteWriter writer(32 + name.size() + mime.size());
  writer.u32(id).u64(size).u8(static_cast<std::uint8_t>(kind)).u32(batch).u16(index).u16(count);
  // The name's length marks where the MIME type starts; the MIME type has none and runs to the end
  // of the payload.
  writer.u16(static_cast<std::uint16_t>(nameBytes));
  writer.bytes(ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), nameBytes));
  writer.bytes(ByteView(reinterpret_cast<const std::uint8_t*>(mime.data()), mime.size()));
  return std::move(writer).take();
}

FileOffer FileOffer::fromPayload(ByteView payload) {
  ByteReader reader(payload);
  FileOffer offer;
  offer.id = reader.u32();
  offer.size = reader.uint(8);
  // An unknown kind does not fail the offer, so the file can still be transferred as a plain one.
  offer.kind = fileKindFromRaw(reader.u8()).value_or(FileKind::file);
  offer.batch = reader.u32();
  offer.index = reader.u16();
  offer.count = reader.u16();
  const std::uint16_t nameLength = reader.u16();
  offer.name = utf8::lenientText(reader.bytes(nameLength));
  ByteView rest = reader.rest();
  // Cut before decoding, so the limit counts raw bytes. The min keeps first() within a shorter or
  // empty rest.
  offer.mime = utf8::lenientText(rest.first(std::min(rest.size(), kMimeBytes)));
  return offer;
}

namespace FileMsg {

Bytes idOffset(std::uint32_t id, std::uint64_t offset) {
  ByteWriter writer(12);
  writer.u32(id).u64(offset);
  return std::move(writer).take();
}

IdOffset readIdOffset(ByteView payload) {
  ByteReader reader(payload);
  IdOffset fields{};
  fields.id = reader.u32();
  fields.offset = reader.uint(8);
  return fields;
}

Bytes chunk(std::uint32_t id, std::uint64_t offset, ByteView data) {
  ByteWriter writer(12 + data.size());
  writer.u32(id).u64(offset).bytes(data);
  return std::move(writer).take();
}

Bytes chunkToFill(std::uint32_t id, std::uint64_t offset, std::size_t length, Bytes storage) {
  const Bytes header = ByteWriter(kChunkHeader).u32(id).u64(offset).data();
  // Reused storage keeps its old bytes past the header, so the caller must overwrite all `length`
  // of them before sending. For 1000 bytes of data the record is 1012 long.
  storage.resize(kChunkHeader + length);
  std::copy(header.begin(), header.end(), storage.begin());
  return storage;
}

Chunk readChunk(ByteView payload) {
  ByteReader reader(payload);
  Chunk fields{};
  fields.id = reader.u32();
  fields.offset = reader.uint(8);
  // The view stays good only while the payload's storage does. A payload of exactly 12 bytes gives
  // an empty chunk, not an error.
  fields.data = reader.rest();
  return fields;
}

Bytes done(std::uint32_t id, ByteView sha256) {
  // The digest's length is not checked here, but readDone takes exactly 32 bytes and throws on a
  // shorter one.
  ByteWriter writer(4 + sha256.size());
  writer.u32(id).bytes(sha256);
  return std::move(writer).take();
}

Done readDone(ByteView payload) {
  ByteReader reader(payload);
  Done fields{};
  fields.id = reader.u32();
  fields.sha256 = reader.bytes(32);
  return fields;
}

Bytes saved(std::uint32_t id, FileSavedStatus status, std::string_view name) {
  ByteWriter writer(5 + name.size());
  writer.u32(id).u8(static_cast<std::uint8_t>(status));
  writer.bytes(ByteView(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  return std::move(writer).take();
}

Saved readSaved(ByteView payload) {
  ByteReader reader(payload);
  Saved fields{};
  fields.id = reader.u32();
  const std::uint8_t status = reader.u8();
  fields.status = status == 0   ? FileSavedStatus::saved
                  : status == 1 ? FileSavedStatus::damaged
                                : FileSavedStatus::notSaved;
  // The text has no length field: whatever follows the status byte is text, possibly nothing.
  fields.text = utf8::lenientText(reader.rest());
  return fields;
}

Bytes idByte(std::uint32_t id, std::uint8_t byte) {
  ByteWriter writer(5);
  writer.u32(id).u8(byte);
  return std::move(writer).take();
}

IdByte readIdByte(ByteView payload) {
  ByteReader reader(payload);
  IdByte fields{};
  fields.id = reader.u32();
  fields.byte = reader.u8();
  return fields;
}

}  // namespace FileMsg

}  // namespace tessaranth
