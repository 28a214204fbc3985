// The controller codec: names and codes, value decoding, and the calls over a fake driver.
#include "stats/smc.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tessaranth {
namespace {

// Two layers are tested: the plain functions decode(), code() and name(), and the calls key(),
// read() and allKeys() over FakeController, which answers 80-byte blocks from a map. A key is
// first asked for its size and type, and a read then sends that size back. Integers in the block
// are little-endian, whereas key codes and integer key values put the first byte highest. SMC
// takes ownership of the controller, so a test fills it before the move.
struct DecodeCase {
  std::string type;
  std::vector<std::uint8_t> bytes;
  std::optional<double> expected;
};

TEST(SmcTest, DecodesTheListedTypes) {
  // Only flt is little-endian: 0x428F0000 is 71.5. The others are big-endian: sp78 is signed with
  // eight fraction bits, 0x2F80 / 256 = 47.5, and fpe2 has two, 0x1A90 / 4 = 1700. Type names need
  // all four characters, so "flt" without its space is unknown.
  const DecodeCase cases[] = {
      {"flt ", {0x00, 0x00, 0x8F, 0x42}, 71.5},
      {"sp78", {0x2F, 0x80}, 47.5},
      {"sp78", {0xFF, 0x80}, -0.5},
      {"fpe2", {0x1A, 0x90}, 1700},
      {"ui8 ", {0x02}, 2},
      {"ui16", {0x01, 0x02}, 258},
      {"ui32", {0x00, 0x00, 0x01, 0x00}, 256},
      {"ui32", {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
      {"ui8 ", {0x07, 0x09, 0x09}, 7},  // extra bytes are ignored
      {"ioft", {0, 0, 0, 0}, std::nullopt},
      {"flt ", {0x01}, std::nullopt},
      {"flt", {0x00, 0x00, 0x8F, 0x42}, std::nullopt},
      {"sp78", {0x2F}, std::nullopt},
      {"ui8 ", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SMC::decode(c.type, c.bytes), c.expected) << c.type;
  }
}

TEST(SmcTest, CodesAndNames) {
  EXPECT_EQ(SMC::code("F0Ac"), 0x46304163u);
  EXPECT_EQ(SMC::code("#KEY"), 0x234B4559u);
  EXPECT_EQ(SMC::name(0x46304163u), "F0Ac");
  EXPECT_EQ(SMC::name(SMC::code("flt ")), "flt ");
  EXPECT_EQ(SMC::code("ABCDE"), SMC::code("BCDE"));  // a longer name keeps its last four bytes
  // A short name is not padded; its characters take the low bytes.
  EXPECT_EQ(SMC::code("AB"), 0x4142u);
  // A byte that is not printable becomes U+FFFD. The literal is split because the hex escape would
  // otherwise swallow the letters A, B and C.
  EXPECT_EQ(SMC::name(0xFF414243u),
            "\xEF\xBF\xBD"
            "ABC");
}

// A controller with a few keys, answering as the driver's block layout says.
class FakeController final : public SmcTransport {
 public:
  struct Entry {
    // The size the controller claims, independent of how many bytes are held, so a test can claim
    // an impossible one.
    std::uint32_t size;
    std::string type;
    std::vector<std::uint8_t> bytes;
  };
  std::map<std::uint32_t, Entry> keys;
  std::vector<std::string> listing;
  std::set<std::uint32_t> failingIndexes;
  int indexCalls = 0;

  // True means the call was answered, even for a missing key, whose failure is the non-zero result
  // in byte 40. False is kept for commands not handled here.
  bool call(const std::array<std::uint8_t, 80>& in, std::array<std::uint8_t, 80>& out) override {
    out.fill(0);
    const auto code = le(in, 0);
    switch (in[42]) {
      case 9: {
        auto it = keys.find(code);
        if (it == keys.end()) return setResult(out, 132);
        put(out, 28, it->second.size);
        put(out, 32, SMC::code(it->second.type));
        return setResult(out, 0);
      }
      case 5: {
        auto it = keys.find(code);
        // The request must repeat the size given by command 9, so a read without that step fails.
        if (it == keys.end() || le(in, 28) != it->second.size) return setResult(out, 132);
        // The value area runs from byte 48 to the block's end, so an entry may hold at most 32
        // bytes.
        std::copy(it->second.bytes.begin(), it->second.bytes.end(), out.begin() + 48);
        return setResult(out, 0);
      }
      case 8: {
        // Counted before the check, so failed requests count too.
        ++indexCalls;
        const auto index = le(in, 44);
        if (index >= listing.size() || failingIndexes.count(index)) return setResult(out, 132);
        put(out, 0, SMC::code(listing[index]));
        return setResult(out, 0);
      }
    }
    return false;
  }

  void add(const std::string& name, std::uint32_t size, const std::string& type,
           std::vector<std::uint8_t> bytes) {
    keys[SMC::code(name)] = {size, type, std::move(bytes)};
  }

 private:
  static std::uint32_t le(const std::array<std::uint8_t, 80>& b, std::size_t o) {
    // The cast keeps a top byte of 0x80 or more from overflowing a signed int.
    return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<std::uint32_t>(b[o + 3]) << 24);
  }
  static void put(std::array<std::uint8_t, 80>& b, std::size_t o, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  static bool setResult(std::array<std::uint8_t, 80>& out, std::uint8_t result) {
    out[40] = result;
    return true;
  }
};

TEST(SmcTest, KeyInformationAndRead) {
  auto fake = std::make_unique<FakeController>();
  fake->add("Tp0C", 2, "sp78", {0x2F, 0x80});
  fake->add("ZER0", 0, "ui8 ", {});
  // One byte more than the value area holds, so key() refuses it, as it does size 0.
  fake->add("BIG!", 33, "ui8 ", {});
  SMC smc(std::move(fake));
  auto key = smc.key("Tp0C");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, (SMC::Key{"Tp0C", SMC::code("Tp0C"), 2, "sp78"}));
  EXPECT_EQ(smc.read(*key), 47.5);
  EXPECT_FALSE(smc.key("ZER0"));
  EXPECT_FALSE(smc.key("BIG!"));
  EXPECT_FALSE(smc.key("NONE"));
}

TEST(SmcTest, ListingFollowsTheKeyCount) {
  struct Case {
    std::vector<std::uint8_t> count;
    bool listed;
  };
  // 0 and 100,000 are not plausible counts: no index is asked for.
  const Case cases[] = {{{0, 0, 0, 0}, false}, {{0, 1, 0x86, 0xA0}, false}, {{0, 0, 0, 3}, true}};
  for (const auto& c : cases) {
    auto fake = std::make_unique<FakeController>();
    // SMC owns the controller after the move; this pointer is for reading the counter while smc
    // lives.
    auto* controller = fake.get();
    fake->add("#KEY", 4, "ui32", c.count);
    // Filled in the refused cases too, so an empty result there must come from the count.
    fake->listing = {"TC0P", "F0Ac", "PSTR"};
    SMC smc(std::move(fake));
    const auto names = smc.allKeys();
    if (c.listed) {
      EXPECT_EQ(names, (std::vector<std::string>{"TC0P", "F0Ac", "PSTR"}));
    } else {
      EXPECT_TRUE(names.empty());
      EXPECT_EQ(controller->indexCalls, 0);
    }
  }
}

TEST(SmcTest, AFailedIndexIsSkipped) {
  auto fake = std::make_unique<FakeController>();
  fake->add("#KEY", 4, "ui32", {0, 0, 0, 3});
  fake->listing = {"TC0P", "F0Ac", "PSTR"};
  fake->failingIndexes = {1};
  SMC smc(std::move(fake));
  EXPECT_EQ(smc.allKeys(), (std::vector<std::string>{"TC0P", "PSTR"}));
}

TEST(SmcTest, NoControllerGivesNothing) {
  SMC smc(nullptr);
  EXPECT_FALSE(smc.key("#KEY"));
  EXPECT_TRUE(smc.allKeys().empty());
}

}  // namespace
}  // namespace tessaranth
