/*
 * Pins down the 119-byte hello frame from both sides. Encoding is checked byte by byte at fixed
 * offsets and read back through the parser, and a rejection is checked to use the same layout. The
 * parameterized part takes a valid frame, damages or extends it with one edit per case, and
 * compares the parser's outcome with the expected error.
 */
#include "wire/hello.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

#include "wire/wire_error.h"

namespace tessaranth {
namespace {

// Each field gets its own fill byte, so a field that starts or ends one byte off shows up at its
// boundary.
Hello sample() {
  Hello hello;
  hello.modeOrStatus = Hello::kModePair;
  hello.identity = Bytes(16, 0x11);
  hello.publicKey = Bytes(65, 0x22);
  hello.random = Bytes(32, 0x33);
  return hello;
}

TEST(HelloTest, EncodesTheFieldsAtTheirOffsetsAndReadsThemBack) {
  const Bytes frame = sample().encode();
  // 4 magic + 1 version + 1 mode + 16 identity + 65 key + 32 random = 119. The assertion stops the
  // test before a shorter frame is indexed past its end.
  ASSERT_EQ(frame.size(), 119u);
  EXPECT_EQ(stringOf(ByteView(frame).first(4)), "TSRN");
  EXPECT_EQ(frame[4], 1);
  EXPECT_EQ(frame[5], 1);
  EXPECT_EQ(frame[6], 0x11);
  EXPECT_EQ(frame[21], 0x11);
  EXPECT_EQ(frame[22], 0x22);
  EXPECT_EQ(frame[86], 0x22);
  EXPECT_EQ(frame[87], 0x33);
  EXPECT_EQ(frame[118], 0x33);

  const Hello read = Hello::parse(frame);
  EXPECT_EQ(read.version, 1);
  EXPECT_EQ(read.modeOrStatus, 1);
  EXPECT_EQ(read.identity, Bytes(16, 0x11));
  EXPECT_EQ(read.publicKey, Bytes(65, 0x22));
  EXPECT_EQ(read.random, Bytes(32, 0x33));
}

TEST(HelloTest, KeepsTheLayoutWhateverTheFieldLengths) {
  Hello hello = sample();
  hello.identity = Bytes(20, 0x44);  // a longer identity is cut at 16 bytes
  hello.random.clear();              // a missing field is zeros
  const Bytes frame = hello.encode();
  ASSERT_EQ(frame.size(), 119u);
  EXPECT_EQ(Bytes(frame.begin() + 6, frame.begin() + 22), Bytes(16, 0x44));
  // The key still starts at 22, so the four surplus identity bytes did not push it along.
  EXPECT_EQ(frame[22], 0x22);
  EXPECT_EQ(Bytes(frame.begin() + 87, frame.end()), Bytes(32, 0));
}

TEST(HelloTest, ARejectionCarriesTheStatusTheHostIdAndZeros) {
  const Bytes hostId = fromHex("00112233445566778899aabbccddeeff").value();
  const Bytes frame = Hello::rejection(2, hostId);
  ASSERT_EQ(frame.size(), 119u);
  EXPECT_EQ(stringOf(ByteView(frame).first(4)), "TSRN");
  EXPECT_EQ(frame[4], 1);
  EXPECT_EQ(frame[5], 2);
  EXPECT_EQ(Bytes(frame.begin() + 6, frame.begin() + 22), hostId);
  // 97 = 65 key bytes + 32 random bytes.
  EXPECT_EQ(Bytes(frame.begin() + 22, frame.end()), Bytes(97, 0));
}

struct ParseCase {
  const char* name;
  std::function<void(Bytes&)> edit;
  std::optional<WireError> error;  // nothing: parses
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class HelloParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HelloParseTest, RejectsWhatIsNotAWholeHello) {
  Bytes frame = sample().encode();
  GetParam().edit(frame);
  if (!GetParam().error) {
    EXPECT_NO_THROW(Hello::parse(frame));
    return;
  }
  try {
    Hello::parse(frame);
    // Reached only if parse returned. An exception of another type passes the handler below and
    // fails the test as well.
    FAIL() << "parsed";
  } catch (const WireError& error) {
    EXPECT_EQ(error, *GetParam().error);
  }
}

// The magic is judged as soon as its four bytes are there: "TSRX" alone is badMagic, while three
// bytes are truncated. Cutting to 21 leaves 15 of the 16 identity bytes, and 118 lacks just the
// last random byte. Bytes after the 119th are accepted.
INSTANTIATE_TEST_SUITE_P(
    Frames, HelloParseTest,
    ::testing::Values(
        ParseCase{"empty", [](Bytes& f) { f.clear(); }, WireError::truncated()},
        ParseCase{"threeBytes", [](Bytes& f) { f.resize(3); }, WireError::truncated()},
        ParseCase{"magicOnly", [](Bytes& f) { f.resize(4); }, WireError::truncated()},
        ParseCase{"wrongMagic", [](Bytes& f) { f[3] = 'M'; }, WireError::badMagic()},
        ParseCase{"shortWrongMagic", [](Bytes& f) { f = bytesOf("TSRX"); }, WireError::badMagic()},
        ParseCase{"identityCut", [](Bytes& f) { f.resize(21); }, WireError::truncated()},
        ParseCase{"randomCut", [](Bytes& f) { f.resize(118); }, WireError::truncated()},
        ParseCase{"whole", [](Bytes&) {}, std::nullopt},
        ParseCase{"extraBytes", [](Bytes& f) { f.push_back(9); }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaranth
