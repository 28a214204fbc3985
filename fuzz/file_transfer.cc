// The file-transfer payloads a peer sends, the names it offers, the links it asks us to open and
// the system's MIME table. The first byte picks the reader; the rest is its input. Nothing
// crashes; short payloads fail as truncated; what a writer makes of what was read reads back the
// same; a sanitised name is one harmless, bounded path component; an openable link is a plain
// web link that goes into a log line without control characters.

#include <sstream>
#include <string>
#include <string_view>

#include "files/file_msg.h"
#include "files/file_names.h"
#include "files/mime_table.h"
#include "files/safe_url.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/fuzz_text.h"
#include "wire/utf8.h"
#include "wire/wire_error.h"

using namespace tessaranth;

namespace {

std::string_view textOf(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ByteView bytesOfText(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A name that is safe to create in the downloads folder.
void checkName(const std::string& name, std::size_t maxBytes) {
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(name.size() <= maxBytes);
  FUZZ_CHECK(name != "." && name != "..");
  FUZZ_CHECK(name.front() != '.');
  FUZZ_CHECK(name.back() != '.' && name.back() != ' ');
  FUZZ_CHECK(name.find('/') == std::string::npos);
  FUZZ_CHECK(name.find('\0') == std::string::npos);
  FUZZ_CHECK(fuzz::isWellFormed(name));
  FUZZ_CHECK(fuzz::isLogSafe(name));
}

template <typename Read>
bool truncatedOrRead(Read read) {
  try {
    read();
    return true;
  } catch (const WireError& error) {
    FUZZ_CHECK(error.kind() == WireError::Kind::truncated);
    return false;
  }
}

void offer(ByteView payload) {
  FileOffer offer;
  if (!truncatedOrRead([&] { offer = FileOffer::fromPayload(payload); })) return;
  FUZZ_CHECK(fuzz::isWellFormed(offer.name) && fuzz::isWellFormed(offer.mime));
  checkName(FileNames::sanitize(offer.name), FileNames::kMaxBytes);
  FUZZ_CHECK(fileKindFromMime(offer.mime) <= FileKind::audio);
  // Within the writer's limits, what it writes reads back the same.
  if (offer.name.size() <= 1024 && offer.mime.size() <= 255) {
    FUZZ_CHECK(FileOffer::fromPayload(offer.encoded()) == offer);
  }
}

void fixed(ByteView payload) {
  truncatedOrRead([&] {
    const auto fields = FileMsg::readIdOffset(payload);
    const auto again = FileMsg::readIdOffset(FileMsg::idOffset(fields.id, fields.offset));
    FUZZ_CHECK(again.id == fields.id && again.offset == fields.offset);
  });
  truncatedOrRead([&] {
    const auto fields = FileMsg::readChunk(payload);
    FUZZ_CHECK(fields.data.size() + 12 == payload.size());
    const Bytes written = FileMsg::chunk(fields.id, fields.offset, fields.data);
    FUZZ_CHECK(written == Bytes(payload.begin(), payload.end()));
  });
  truncatedOrRead([&] {
    const auto fields = FileMsg::readDone(payload);
    FUZZ_CHECK(fields.sha256.size() == 32);
    const Bytes written = FileMsg::done(fields.id, fields.sha256);
    FUZZ_CHECK(written == Bytes(payload.begin(), payload.begin() + 36));
  });
  truncatedOrRead([&] {
    const auto fields = FileMsg::readSaved(payload);
    FUZZ_CHECK(fuzz::isWellFormed(fields.text));
    const auto again = FileMsg::readSaved(FileMsg::saved(fields.id, fields.status, fields.text));
    FUZZ_CHECK(again.id == fields.id && again.status == fields.status && again.text == fields.text);
  });
  truncatedOrRead([&] {
    const auto fields = FileMsg::readIdByte(payload);
    const auto again = FileMsg::readIdByte(FileMsg::idByte(fields.id, fields.byte));
    FUZZ_CHECK(again.id == fields.id && again.byte == fields.byte);
  });
}

void lenient(ByteView bytes) {
  const std::string text = utf8::lenientText(bytes);
  FUZZ_CHECK(fuzz::isWellFormed(text));
  FUZZ_CHECK(text.size() <= 3 * bytes.size());
  FUZZ_CHECK(utf8::lenientText(bytesOfText(text)) == text);
}

void names(fuzz::FuzzInput& input) {
  // The callers' cap, or another one that still holds "file" and the longest extension kept
  // (a full stop and 16 scalars of four bytes), short enough that a numbered name fits 255.
  const std::uint8_t capByte = input.u8();
  const std::size_t cap = capByte < 128 ? FileNames::kMaxBytes : 69 + capByte % 178;
  const std::uint8_t taken = input.u8();
  const std::string_view raw = textOf(input.rest());

  const std::string name = FileNames::sanitize(raw, cap);
  checkName(name, cap);
  FUZZ_CHECK(FileNames::sanitize(name, cap) == name);

  const FileNames::Parts parts = FileNames::split(raw);
  if (parts.ext.empty()) {
    FUZZ_CHECK(parts.stem.size() <= raw.size() * 3);
  } else {
    FUZZ_CHECK(parts.ext.find(' ') == std::string::npos);
    FUZZ_CHECK(!parts.stem.empty());
  }
  const FileNames::Parts sanitizedParts = FileNames::split(name);
  FUZZ_CHECK(sanitizedParts.stem + (sanitizedParts.ext.empty() ? "" : "." + sanitizedParts.ext) ==
             name);

  // The first `taken` candidates exist (255: every numbered one, so the random tag is used).
  int calls = 0;
  const std::string free = FileNames::unique(name, [&](const std::string& candidate) {
    ++calls;
    FUZZ_CHECK(candidate.find('/') == std::string::npos);
    return taken == 255 || calls <= taken;
  });
  // The number or tag adds at most nine bytes; a file system name holds 255.
  checkName(free, cap + 9);
  FUZZ_CHECK(free.size() <= 255);
}

void links(ByteView bytes) {
  const std::string_view text = textOf(bytes);
  if (const auto url = Url::parse(text)) {
    FUZZ_CHECK(url->text == text);
    FUZZ_CHECK(!url->scheme.empty());
    FUZZ_CHECK(text.substr(0, url->scheme.size() + 1) == url->scheme + ":");
    for (unsigned char c : text) FUZZ_CHECK(c > 0x20 && c < 0x7F);
    const auto again = Url::parse(url->text);
    FUZZ_CHECK(again && again->host == url->host && again->path == url->path &&
               again->query == url->query && again->fragment == url->fragment);
  }
  if (const auto url = SafeURL::openable(text)) {
    FUZZ_CHECK(!url->host.empty());
    FUZZ_CHECK(url->text.size() <= SafeURL::kMaxBytes);
    FUZZ_CHECK(fuzz::isLogSafe(url->text));
    std::string scheme = url->scheme;
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(scheme == "http" || scheme == "https");
  }
}

void mimeTable(ByteView bytes) {
  const std::string_view text = textOf(bytes);
  const MimeTable table = MimeTable::parse(text);
  std::istringstream words{std::string(text)};
  std::string word;
  int looked = 0;
  while (words >> word && ++looked < 512) {
    if (const auto type = table.lookup(word)) {
      FUZZ_CHECK(!type->empty());
      FUZZ_CHECK(type->find('/') != std::string::npos);
      for (unsigned char c : *type) FUZZ_CHECK(!std::isspace(c) && c != '#');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  switch (input.u8() % 6) {
    case 0:
      offer(input.rest());
      break;
    case 1:
      fixed(input.rest());
      break;
    case 2:
      lenient(input.rest());
      break;
    case 3:
      names(input);
      break;
    case 4:
      links(input.rest());
      break;
    default:
      mimeTable(input.rest());
      break;
  }
  return 0;
}
