/*
 * Pins the byte layout of the file-transfer payloads by comparing encoded messages with literal
 * bytes, then gives the readers the same bytes back, along with short, overlong and odd ones.
 * Integers go out with the high byte first, and trailing texts carry no length of their own.
 * Payloads that are too short raise WireError::truncated(), while unknown kinds or statuses and
 * broken UTF-8 are replaced with a fallback. The last tests walk the type bytes of each direction
 * and the small enumerations.
 */
#include "files/file_msg.h"

#include <gtest/gtest.h>

#include <string>

#include "wire/wire_error.h"

namespace tessaranth {
namespace {

Bytes concat(Bytes head, std::string_view tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

template <typename Read>
void expectTruncated(Read read) {
  try {
    read();
    ADD_FAILURE() << "no error";
  } catch (const WireError& error) {
    EXPECT_EQ(error, WireError::truncated());
  }
}

TEST(FileMsgTest, OfferEncodesToTheExpectedBytesAndReadsBack) {
  // The size is 2^32 + 2, so both halves of its eight-byte field are used: 00 00 00 01, then 00 00
  // 00 02. The name length is 6 because é takes two bytes. That makes 23 header bytes, 6 of name
  // and 10 of type: 39.
  FileOffer offer{0x01020304, 4'294'967'298ull, FileKind::image, 7, 1,
                  2,          "\xC3\xA9.jpg",   "image/jpeg"};
  const Bytes expected = concat(
      {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00,
       0x00, 0x07, 0x00, 0x01, 0x00, 0x02, 0x00, 0x06, 0xC3, 0xA9, 0x2E, 0x6A, 0x70, 0x67},
      "image/jpeg");
  EXPECT_EQ(offer.encoded(), expected);
  EXPECT_EQ(expected.size(), 39u);
  EXPECT_EQ(FileOffer::fromPayload(expected), offer);

  FileOffer small{1, 5, FileKind::image, 9, 0, 1, "\xC3\xA9.jpg", "image/jpeg"};
  EXPECT_EQ(small.encoded().size(), 39u);
  EXPECT_EQ(FileOffer::fromPayload(small.encoded()), small);
}

TEST(FileMsgTest, OfferNamesAreCutAt1024Bytes) {
  FileOffer ascii{1, 0, FileKind::file, 0, 0, 1, std::string(1500, 'a'), "text/plain"};
  const Bytes payload = ascii.encoded();
  // Bytes 21 and 22 hold the name length, high byte first: 0x0400 is 1024, so the cut is made
  // while encoding.
  EXPECT_EQ(payload[21], 0x04);
  EXPECT_EQ(payload[22], 0x00);
  EXPECT_EQ(FileOffer::fromPayload(payload).name, std::string(1024, 'a'));
  EXPECT_EQ(FileOffer::fromPayload(payload).mime, "text/plain");

  // 1023 ASCII letters, then "é": the cut falls inside the two-byte character.
  FileOffer cut{1, 0, FileKind::file, 0, 0, 1, std::string(1023, 'b') + "\xC3\xA9", ""};
  const auto name = FileOffer::fromPayload(cut.encoded()).name;
  // The half character left by the cut reads back as U+FFFD, whose three bytes make the name 1026
  // bytes long, more than the limit on the wire.
  EXPECT_EQ(name, std::string(1023, 'b') + "\xEF\xBF\xBD");
}

TEST(FileMsgTest, OfferReaderBounds) {
  Bytes header(23, 0);
  // A 22-byte payload is short; exactly 23 with N = 0 gives empty texts.
  expectTruncated([&] { FileOffer::fromPayload(ByteView(header).first(22)); });
  expectTruncated([&] { FileOffer::fromPayload(ByteView(header).first(10)); });
  auto empty = FileOffer::fromPayload(header);
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.mime, "");

  Bytes longName = header;
  longName[22] = 10;
  longName.insert(longName.end(), 5, 'x');
  expectTruncated([&] { FileOffer::fromPayload(longName); });

  Bytes odd = header;
  odd[12] = 7;  // no such kind
  // With a name length of 0, everything after the header is the type, which the reader cuts from
  // 300 to 255 bytes.
  odd.insert(odd.end(), 300, 'm');
  auto read = FileOffer::fromPayload(odd);
  EXPECT_EQ(read.kind, FileKind::file);
  EXPECT_EQ(read.mime, std::string(255, 'm'));
}

TEST(FileMsgTest, FixedPayloads) {
  // 1,048,576 is 0x100000, which puts 0x10 third from the end of the eight-byte offset; 65,536 is
  // 0x010000 and puts 1 there.
  EXPECT_EQ(FileMsg::idOffset(7, 1'048'576), (Bytes{0, 0, 0, 7, 0, 0, 0, 0, 0, 0x10, 0, 0}));
  EXPECT_EQ(FileMsg::idOffset(9, 65'536), (Bytes{0, 0, 0, 9, 0, 0, 0, 0, 0, 1, 0, 0}));
  auto idOffset = FileMsg::readIdOffset(FileMsg::idOffset(9, 65'536));
  EXPECT_EQ(idOffset.id, 9u);
  EXPECT_EQ(idOffset.offset, 65'536u);

  const Bytes one{0xAA};
  EXPECT_EQ(FileMsg::chunk(9, 5, one), (Bytes{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 5, 0xAA}));
  const Bytes toRead{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 5, 0xAA, 0xBB};
  auto chunk = FileMsg::readChunk(toRead);
  EXPECT_EQ(chunk.id, 9u);
  EXPECT_EQ(chunk.offset, 5u);
  EXPECT_EQ(Bytes(chunk.data.begin(), chunk.data.end()), (Bytes{0xAA, 0xBB}));
  // Twelve bytes are a whole header, so this is a valid chunk without data.
  EXPECT_TRUE(FileMsg::readChunk(ByteView(toRead).first(12)).data.empty());

  EXPECT_EQ(FileMsg::saved(3, FileSavedStatus::saved, "a b.txt"),
            concat({0, 0, 0, 3, 0}, "a b.txt"));

  const Bytes digest(32, 0xEE);
  const Bytes done = FileMsg::done(3, digest);
  EXPECT_EQ(done.size(), 36u);
  auto read = FileMsg::readDone(done);
  EXPECT_EQ(read.id, 3u);
  EXPECT_EQ(Bytes(read.sha256.begin(), read.sha256.end()), digest);

  // Bytes after the digest are ignored: the reader takes 32 bytes from offset 4 and leaves the
  // rest.
  Bytes forty = done;
  forty.insert(forty.end(), {1, 2, 3, 4});
  EXPECT_EQ(Bytes(FileMsg::readDone(forty).sha256.begin(), FileMsg::readDone(forty).sha256.end()),
            digest);

  EXPECT_EQ(FileMsg::idByte(0x01020304, 2), (Bytes{1, 2, 3, 4, 2}));
  auto idByte = FileMsg::readIdByte(Bytes{1, 2, 3, 4, 2, 9});
  EXPECT_EQ(idByte.id, 0x01020304u);
  EXPECT_EQ(idByte.byte, 2);
}

// A chunk built in storage kept from an earlier chunk has the new header and the new length, in
// the same memory when it was long enough; shorter storage grows, and none gives fresh storage.
TEST(FileMsgTest, ChunkToFillReusesStorageThatIsLongEnough) {
  struct Case {
    const char* name;
    std::size_t storage;  // the kept storage's size; 0: none
    std::size_t length;
    bool sameMemory;
  };
  // 112 is the 12-byte header plus 100 bytes of data, the smallest storage that can be kept for
  // this length.
  const Case cases[] = {
      {"none", 0, 100, false},
      {"as long", 112, 100, true},
      {"longer", 4000, 100, true},
      {"shorter", 50, 100, false},
  };
  for (const auto& c : cases) {
    Bytes storage(c.storage, 0xEE);
    // Taken before the move, since the vector gives up its storage to chunkToFill.
    const std::uint8_t* at = storage.data();
    const Bytes chunk =
        FileMsg::chunkToFill(0x01020304, 0x0506070809, c.length, std::move(storage));
    ASSERT_EQ(chunk.size(), FileMsg::kChunkHeader + c.length) << c.name;
    const auto read = FileMsg::readChunk(chunk);
    EXPECT_EQ(read.id, 0x01020304u) << c.name;
    EXPECT_EQ(read.offset, 0x0506070809u) << c.name;
    EXPECT_EQ(read.data.size(), c.length) << c.name;
    if (c.storage > 0) {
      EXPECT_EQ(chunk.data() == at, c.sameMemory) << c.name;
    }
  }
}

TEST(FileMsgTest, ReadersFailOnlyWhenTruncated) {
  const Bytes done = FileMsg::done(3, Bytes(32, 0xEE));
  // Each payload is one byte under its reader's minimum: 12 for an id with offset or a chunk
  // header, 36 for done, 5 for saved and idByte.
  struct Case {
    const char* what;
    std::function<void()> read;
  } cases[] = {
      {"idOffset 11", [] { FileMsg::readIdOffset(Bytes(11, 0)); }},
      {"chunk 11", [] { FileMsg::readChunk(Bytes(11, 0)); }},
      {"done 35", [&] { FileMsg::readDone(ByteView(done).first(35)); }},
      {"saved 4", [] { FileMsg::readSaved(Bytes(4, 0)); }},
      {"idByte 4", [] { FileMsg::readIdByte(Bytes(4, 0)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectTruncated(c.read);
  }
}

TEST(FileMsgTest, SavedStatusAndText) {
  auto empty = FileMsg::readSaved(Bytes{0, 0, 0, 1, 1});
  EXPECT_EQ(empty.status, FileSavedStatus::damaged);
  EXPECT_EQ(empty.text, "");
  // Status 5 is unknown and reads as notSaved, and the lone 0xFF byte becomes U+FFFD; neither
  // raises an error.
  auto unknown = FileMsg::readSaved(concat({0, 0, 0, 1, 5}, "n\xFFo"));
  EXPECT_EQ(unknown.status, FileSavedStatus::notSaved);
  EXPECT_EQ(unknown.text, "n\xEF\xBF\xBDo");
}

TEST(FileMsgTest, TypeBytesByDirection) {
  for (int n = 0; n < 12; ++n) {
    // The optional is dereferenced unchecked, so the loop must stay within the 12 known values.
    const auto op = *fileOpFromRaw(static_cast<std::uint8_t>(n));
    EXPECT_EQ(clientTypeByte(op), 0x70 + n);
    EXPECT_EQ(hostTypeByte(op), 0x20 + n);
    EXPECT_EQ(fileOpFromClientByte(static_cast<std::uint8_t>(0x70 + n)), op);
    EXPECT_EQ(fileOpFromHostByte(static_cast<std::uint8_t>(0x20 + n)), op);
  }
  EXPECT_FALSE(fileOpFromRaw(12));
  // An int counter, because a std::uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    EXPECT_EQ(fileOpFromClientByte(b).has_value(), byte >= 0x70 && byte <= 0x7B) << byte;
    EXPECT_EQ(fileOpFromHostByte(b).has_value(), byte >= 0x20 && byte <= 0x2B) << byte;
  }
  EXPECT_EQ(fileOpFromHostByte(0x28), FileOp::openURL);
}

TEST(FileMsgTest, SmallEnumerations) {
  EXPECT_EQ(fileKindFromMime("image/heic"), FileKind::image);
  EXPECT_EQ(fileKindFromMime("VIDEO/mp4"), FileKind::video);
  EXPECT_EQ(fileKindFromMime("Audio/ogg"), FileKind::audio);
  EXPECT_EQ(fileKindFromMime("application/pdf"), FileKind::file);
  EXPECT_EQ(fileKindFromMime("image"), FileKind::file);
  EXPECT_FALSE(fileKindFromRaw(4));

  // 0 and 5 are no known reasons, yet both still get a text to show.
  EXPECT_EQ(fileRejectText(0), "Refused");
  EXPECT_EQ(fileRejectText(1), "Too big (4 GB at most)");
  EXPECT_EQ(fileRejectText(2), "Not enough space");
  EXPECT_EQ(fileRejectText(3), "Couldn't save it");
  EXPECT_EQ(fileRejectText(4), "Declined");
  EXPECT_EQ(fileRejectText(5), "Refused");
  EXPECT_FALSE(fileRejectReasonFromRaw(0));
  EXPECT_FALSE(fileRejectReasonFromRaw(5));
}

}  // namespace
}  // namespace tessaranth
