/*
 * Checks how a partial file is named on disk and how its JSON record is matched with an offer. The
 * name is built from the device and the offer id; the record must agree on name and size before it
 * counts as that offer's.
 */
#include "files/partial_file.h"

#include <gtest/gtest.h>

#include "wire/json.h"

namespace tessaranth::test {
namespace {

TEST(PartialFileTest, Names) {
  // The first 12 characters of the device are kept, then the id in hex without padding, so 255
  // gives ff.
  struct Case {
    std::string device;
    std::uint32_t id;
    std::string name;
  } cases[] = {
      {"A1B2C3D4E5F60718", 255, "A1B2C3D4E5F6-ff.part"},
      {"a1b2c3d4e5f60718", 0x10, "a1b2c3d4e5f6-10.part"},
      {"abc", 1, "abc-1.part"},
      {"", 4'294'967'295u, "-ffffffff.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(PartialFile::name(c.device, c.id), c.name);
  // Anything but hex digits never reaches the path.
  for (const std::string& device :
       std::vector<std::string>{"../../etc", "A1B2 C3", "é", std::string("a\0b", 3)}) {
    const auto name = PartialFile::name(device, 1);
    // Twelve characters stand in for the device, and "-1.part" adds 7.
    EXPECT_EQ(name.size(), 12u + 7u) << name;
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
  EXPECT_EQ(PartialFile::recordName("A-1.part"), "A-1.part.json");
}

TEST(PartialFileTest, ARecordReadsBackAndOnlyMatchesItsOffer) {
  const Bytes record =
      PartialFile::record("a.bin", 10, "text/plain", WallTime(std::chrono::seconds(5)));
  EXPECT_TRUE(PartialFile::matches(record, "a.bin", 10));
  EXPECT_FALSE(PartialFile::matches(record, "b.bin", 10));
  EXPECT_FALSE(PartialFile::matches(record, "a.bin", 11));
  const auto parsed = parseJson(record);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["mime"], "text/plain");
  EXPECT_EQ((*parsed)["created"], 5);

  // Key order and extra keys don't matter, and 10.0 equals 10. A fraction, a negative, an enormous
  // number or a broken record is a plain mismatch and raises no error.
  struct Case {
    const char* text;
    bool matches;
  } cases[] = {
      {R"({"name":"a.bin","size":10})", true},
      {R"({"size":10,"name":"a.bin","extra":[1]})", true},
      {R"({"name":"a.bin","size":10.0})", true},
      {R"({"name":"a.bin","size":10.5})", false},
      {R"({"name":"a.bin","size":-10})", false},
      {R"({"name":"a.bin","size":1e300})", false},
      {R"({"name":"a.bin","size":"10"})", false},
      {R"({"name":"a.bin"})", false},
      {R"({"name":1,"size":10})", false},
      {R"(["a.bin",10])", false},
      {"", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(PartialFile::matches(bytesOf(c.text), "a.bin", 10), c.matches);
  }
}

}  // namespace
}  // namespace tessaranth::test
