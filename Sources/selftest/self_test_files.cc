// SelfTest's own file-transfer group: the operations' type bytes, the records' layouts, file
// kinds, received names, openable links and the send window, chunk plan and pacer.
#include <set>
#include <string>
#include <vector>

#include "files/file_msg.h"
#include "files/safe_url.h"
#include "selftest/label_text.h"
#include "selftest/self_test.h"

namespace tessaranth {
namespace {

// The type bytes of the twelve operations, settled when built.
static_assert(kHostFileBase == 0x20 && kClientFileBase == 0x70);
// Only the first and last values are pinned here; the loop over the phone's bytes in files() walks
// the ones between.
static_assert(static_cast<std::uint8_t>(FileOp::offer) == 0 &&
              static_cast<std::uint8_t>(FileOp::result) == 11);
// Each direction adds the operation to its own base, so the last one is 0x20 + 11 = 0x2B to the
// phone and 0x70 + 11 = 0x7B from it.
static_assert(hostTypeByte(FileOp::offer) == 0x20 && hostTypeByte(FileOp::result) == 0x2B);
static_assert(clientTypeByte(FileOp::offer) == 0x70 && clientTypeByte(FileOp::result) == 0x7B);

// Text that fromHex refuses becomes empty bytes, so a mistyped expectation fails its comparison
// instead of throwing.
Bytes hexBytes(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  return fromHex(digits).value_or(Bytes{});
}

// Any exception counts, whatever its type, and what `read` returns is dropped.
template <class Read>
bool throws(Read&& read) {
  try {
    read();
    return false;
  } catch (...) {
    return true;
  }
}

// size() counts bytes, not characters, which is the unit the name cap is given in.
bool sized(const std::string& name, std::size_t bytes, std::string_view ending) {
  return name.size() == bytes && name.ends_with(ending);
}

// Made-up times counted from the clock's zero point, so the pacer cases give the same result
// however slowly they run.
MonoTime at(double seconds) {
  return MonoTime() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

void SelfTest::files(const FileParts& parts) {
  check(outcomeOf([] {
          for (std::uint8_t op = 0; op < 12; ++op) {
            const auto read = fileOpFromClientByte(static_cast<std::uint8_t>(0x70 + op));
            if (!read || static_cast<std::uint8_t>(*read) != op) return false;
          }
          return true;
        }),
        "file ops from the phone");
  // 0x70 + 12 = 0x7C is the first byte past the range, so the bound in the next case must move
  // with the number of operations.
  static_assert(kClientFileBase + 12 <= 0x7C, "only 0x70...0x7B are file operations");
  check(outcomeOf([] {
          // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end
          // the loop.
          for (int type = 0; type < 256; ++type) {
            const bool file = type >= 0x70 && type <= 0x7B;
            if (fileOpFromClientByte(static_cast<std::uint8_t>(type)).has_value() != file) {
              return false;
            }
          }
          return true;
        }),
        "other types aren't files");
  // The static_asserts on hostTypeByte decide this one: had they failed there would be no program
  // to run, so it can only count as a pass.
  settled("file ops to the phone");

  FileOffer offer;
  offer.id = 0x01020304;
  // This is 2^32 + 2, which puts a different non-zero value in each half of the 64-bit field: a
  // size cut to 32 bits or with its halves swapped would show.
  offer.size = 4'294'967'298;
  offer.kind = FileKind::image;
  offer.batch = 7;
  offer.index = 1;
  offer.count = 2;
  // Five characters but six bytes, since the first takes two in UTF-8; the length field below must
  // therefore say 00 06.
  offer.name = "\xC3\xA9.jpg";
  offer.mime = "image/jpeg";
  // Big-endian, in this order: id (4 bytes), size (8), kind (1), batch (4), index (2), count (2),
  // name length (2), then the name itself.
  Bytes offerBytes = hexBytes(
      "01 02 03 04 00 00 00 01 00 00 00 02 01 00 00 00 07 00 01 00 02 00 06 C3 A9 2E 6A 70 67");
  // The MIME type has no length of its own: it runs from the end of the name to the end of the
  // payload.
  const Bytes mime = bytesOf("image/jpeg");
  offerBytes.insert(offerBytes.end(), mime.begin(), mime.end());
  check(outcomeOf([&] { return offer.encoded() == offerBytes; }), "offer encoding");
  check(outcomeOf([&] { return FileOffer::fromPayload(offerBytes) == offer; }), "offer round trip");
  // Ten bytes end inside the size field, which takes bytes 4 to 11.
  check(outcomeOf([&] {
          return throws([&] { FileOffer::fromPayload(ByteView(offerBytes).first(10)); });
        }),
        "short offer rejected");
  check(outcomeOf([] {
          return FileMsg::idOffset(9, 65'536) == hexBytes("00 00 00 09 00 00 00 00 00 01 00 00");
        }),
        "accept/ack encoding");
  // The same 12-byte head of id and offset as above, then the data up to the end of the payload
  // without a length.
  check(outcomeOf([] {
          return FileMsg::chunk(9, 5, Bytes{0xAA}) ==
                 hexBytes("00 00 00 09 00 00 00 00 00 00 00 05 AA");
        }),
        "chunk encoding");
  check(outcomeOf([] {
          const Bytes payload = hexBytes("00 00 00 09 00 00 00 00 00 00 00 05 AA BB");
          const FileMsg::Chunk chunk = FileMsg::readChunk(payload);
          return chunk.id == 9 && chunk.offset == 5 &&
                 Bytes(chunk.data.begin(), chunk.data.end()) == Bytes{0xAA, 0xBB};
        }),
        "chunk decoding");
  check(outcomeOf([] {
          Bytes expected = hexBytes("00 00 00 03 00");
          const Bytes name = bytesOf("a b.txt");
          expected.insert(expected.end(), name.begin(), name.end());
          return FileMsg::saved(3, FileSavedStatus::saved, "a b.txt") == expected;
        }),
        "saved encoding");
  // Four bytes of id and 32 of digest make the 36.
  check(outcomeOf([] {
          const Bytes digest(32, 0xEE);
          const Bytes d = FileMsg::done(3, digest);
          const FileMsg::Done read = FileMsg::readDone(d);
          return d.size() == 36 && read.id == 3 &&
                 Bytes(read.sha256.begin(), read.sha256.end()) == digest;
        }),
        "done round trip");
  check(outcomeOf([] {
          return fileKindFromMime("image/heic") == FileKind::image &&
                 fileKindFromMime("VIDEO/mp4") == FileKind::video &&
                 fileKindFromMime("application/pdf") == FileKind::file;
        }),
        "kinds");

  const auto clean = [&](const std::string& name) { return parts.sanitize(name, 180); };
  struct Name {
    const char* label;
    std::vector<std::string> names;
    std::string expected;
  };
  // Reserved characters are each replaced by an underscore, while control characters and the
  // direction override vanish without a trace. Names with nothing usable after the last slash fall
  // back to "file". The 13 is the explicit length of a name with a NUL inside, which a plain C
  // string would cut to "bad".
  const std::vector<Name> names = {
      {"no parent paths", {"../../etc/passwd"}, "passwd"},
      {"no Windows paths", {"C:\\Users\\me\\photo.jpg"}, "photo.jpg"},
      {"never . or ..", {"..", ".", ""}, "file"},
      {"trailing slash", {"dir/"}, "file"},
      {"no hidden files", {".hidden"}, "hidden"},
      {"reserved characters", {"a:b*c?.txt"}, "a_b_c_.txt"},
      {"no control characters", {std::string("bad\0\nname.txt", 13)}, "badname.txt"},
      {"no direction overrides", {"photo\xE2\x80\xAEgpj.exe"}, "photogpj.exe"},
      {"trimmed", {"  report.pdf.  "}, "report.pdf"},
  };
  for (const Name& name : names) {
    check(outcomeOf([&] {
            for (const std::string& input : name.names) {
              if (clean(input) != name.expected) return false;
            }
            return true;
          }),
          name.label);
  }
  // The 305 bytes must come out as exactly 180, so the stem is cut to 175 and the five bytes of
  // ".jpeg" stay.
  check(outcomeOf([&] { return sized(clean(std::string(300, 'a') + ".jpeg"), 180, ".jpeg"); }),
        "capped to 180 bytes, extension kept");
  // The stem is 200 bytes of two-byte characters. The ending takes 4 of the 180, which leaves 176,
  // or 88 whole characters, so the cap can be met exactly without splitting one.
  check(outcomeOf([&] {
          std::string name;
          for (int i = 0; i < 100; ++i) name += "\xC3\xA9";
          return sized(clean(name + ".txt"), 180, ".txt");
        }),
        "multi-byte names cap on characters");
  check(outcomeOf([] {
          const auto archive = FileNames::split("archive.tar.gz");
          const auto readme = FileNames::split("README");
          return archive.stem == "archive.tar" && archive.ext == "gz" && readme.stem == "README" &&
                 readme.ext.empty();
        }),
        "extensions");
  // With "a.jpg" and "a 2.jpg" both taken the search has to go on to 3; numbering starts at 2, as
  // "notes" shows.
  const std::set<std::string> taken = {"a.jpg", "a 2.jpg", "notes"};
  const auto exists = [&](const std::string& name) { return taken.contains(name); };
  check(outcomeOf([&] { return FileNames::unique("a.jpg", exists) == "a 3.jpg"; }),
        "unique name with extension");
  check(outcomeOf([&] { return FileNames::unique("notes", exists) == "notes 2"; }),
        "unique name without extension");
  check(outcomeOf([&] { return FileNames::unique("b.jpg", exists) == "b.jpg"; }), "free name kept");
  // Spaces around a link are tolerated, while the one inside a host further down is not.
  check(outcomeOf([] {
          return SafeURL::openable("https://example.com/path/to?q=1&r=2").has_value() &&
                 SafeURL::openable(" http://example.com/page ").has_value();
        }),
        "http(s) opens");
  check(outcomeOf([] {
          return !SafeURL::openable("file:///etc/passwd") &&
                 !SafeURL::openable("javascript:alert(1)");
        }),
        "other schemes don't");
  check(outcomeOf([] {
          return !SafeURL::openable("ssh://host") && !SafeURL::openable("https://") &&
                 !SafeURL::openable("https://exa mple.com/");
        }),
        "bad links don't");

  // The send window: 100-byte chunks, room for three in flight, not paced.
  SendLimits limits = SendLimits::forVideo(false);
  limits.chunk = 100;
  limits.window = 300;
  // The cases down to "opens on ack" share this window and each starts from the state the one
  // before left, so their order matters.
  SendWindow window{.size = 1000, .sent = 0, .acked = 0};
  Pacer pacer;
  const auto pump = [&] {
    std::vector<std::int64_t> offsets;
    // The bound ends the loop even when a nextChunk handed in by a test never refuses.
    while (offsets.size() < 16) {
      const auto length = parts.nextChunk(window, limits, 0, pacer, at(0));
      if (!length) break;
      offsets.push_back(static_cast<std::int64_t>(window.sent));
      window.sent += *length;
    }
    return offsets;
  };
  std::vector<std::int64_t> filled;
  // Run before the call to check(), because the order in which arguments are evaluated is
  // unspecified and the label reads what this fills in.
  const bool fills = outcomeOf([&] {
    filled = pump();
    return filled == std::vector<std::int64_t>{0, 100, 200};
  });
  check(fills, "window fills (" + LabelText::list(filled) + ")");
  check(outcomeOf([&] { return pump().empty(); }), "still full");
  // Nothing is acknowledged yet and 300 bytes are sent, so 0 brings no progress and 301 claims
  // bytes that never left.
  check(outcomeOf([&] {
          const SendWindow before = window;
          const bool stale = window.acknowledge(0);
          const bool future = window.acknowledge(window.sent + 1);
          return !stale && !future && window == before;
        }),
        "stale and future acks ignored");
  // Acknowledging 100 leaves 200 in flight, which makes room for exactly one more chunk.
  check(outcomeOf([&] { return window.acknowledge(100) && pump().size() == 1; }), "opens on ack");
  // Both counters jump to the receiver's offset, even past what this window had sent.
  check(outcomeOf([] {
          SendWindow resumed{.size = 1000, .sent = 300, .acked = 100};
          resumed.resume(600);
          return resumed.sent == 600 && resumed.acked == 600;
        }),
        "resume at the receiver's offset");
  SendWindow whole{.size = 250, .sent = 0, .acked = 0};
  std::vector<std::uint64_t> lengths;
  check(outcomeOf([&] {
          Pacer unpaced;
          // Each chunk is acknowledged at once, so the window never fills and only the size ends
          // the loop.
          while (auto length = parts.nextChunk(whole, limits, 0, unpaced, at(0))) {
            lengths.push_back(*length);
            whole.sent += *length;
            whole.acknowledge(whole.sent);
            if (lengths.size() > 16) return false;
          }
          whole.acked = 200;  // the last chunk not yet acknowledged
          return whole.sent == whole.size && whole.inFlight() > 0;
        }),
        "all sent, not yet acknowledged");
  // Relies on the case above having set acked back to 200; otherwise 250 would be a stale
  // acknowledgement and return false.
  check(outcomeOf([&] { return whole.acknowledge(250) && whole.acked == whole.size; }), "complete");
  check(outcomeOf([&] {
          return lengths == std::vector<std::uint64_t>{100, 100, 50};
        }),
        "last chunk is short");
  // Nothing to send must give no chunk at all, not one of length zero.
  check(outcomeOf([&] {
          Pacer unpaced;
          return !parts.nextChunk(SendWindow{}, limits, 0, unpaced, at(0));
        }),
        "empty file");
  check(outcomeOf([] {
          SendWindow resumed{.size = 1000, .sent = 0, .acked = 0};
          resumed.resume(5000);
          return resumed.sent == 1000 && resumed.acked == 1000;
        }),
        "resume clamps to the size");
  check(outcomeOf([] {
          return SendLimits::forVideo(false).chunk == 262'144 &&
                 SendLimits::forVideo(true).chunk == 65'536;
        }),
        "chunk sizes");
  const SendLimits video = SendLimits::forVideo(true);
  // Shared by the next three cases: two chunks pass at the same instant and a third does not, so
  // the burst holds at least two chunks but fewer than three.
  Pacer paced;
  check(outcomeOf([&] {
          return paced.take(video.chunk, at(10), video) && paced.take(video.chunk, at(10), video);
        }),
        "burst available");
  check(outcomeOf([&] { return !paced.take(video.chunk, at(10), video); }), "burst spent");
  check(outcomeOf([&] {
          // One chunk's worth of time at the rate refills one chunk, and no more than the burst.
          const double oneChunk = static_cast<double>(video.chunk) / video.rate;
          const bool refilled = paced.take(video.chunk, at(10 + oneChunk), video);
          Pacer rested;
          // Taking zero bytes spends nothing and only moves the pacer's clock, so the 1000 seconds
          // that follow would overfill the bucket if it weren't capped.
          rested.take(0, at(0), video);
          rested.take(0, at(1000), video);
          return refilled && rested.tokens == video.bucket;
        }),
        "refills at the rate");
  // Four chunks leave at one instant with none acknowledged, so the normal window has to hold them
  // all. The pacer's empty `last` shows that it was never started.
  check(outcomeOf([&] {
          SendLimits unpacedLimits = SendLimits::forVideo(false);
          SendWindow big{.size = 100 * unpacedLimits.chunk, .sent = 0, .acked = 0};
          Pacer untouched;
          for (int i = 0; i < 4; ++i) {
            const auto length = parts.nextChunk(big, unpacedLimits, 0, untouched, at(0));
            if (!length) return false;
            big.sent += *length;
          }
          return unpacedLimits.rate == 0 && !untouched.last;
        }),
        "rate 0 never waits");
}

}  // namespace tessaranth
