#include "session/x11_pasteboard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "platform/png_encoder.h"
#include "support/test_display.h"
#include "support/x_clipboard_peer.h"

namespace tessaranth {
namespace {

using test::XClipboardPeer;
using Clock = std::chrono::steady_clock;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A PNG of noise, so it does not compress below the size asked for.
Bytes noisyPng(int side) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
  for (auto& byte : rgba) byte = static_cast<std::uint8_t>(random());
  return *encodePng(side, side, rgba);
}

// X events arrive on the server's time: wait for them, bounded.
template <typename Condition>
bool eventually(Condition condition) {
  auto until = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

class X11PasteboardTest : public ::testing::Test {
 protected:
  std::unique_ptr<X11Pasteboard> open(XClipboard::Options options = {}) {
    auto opened = XClipboard::open(test::testDisplay(), options);
    if (auto* failure = std::get_if<XUnavailable>(&opened)) {
      ADD_FAILURE() << failure->message();
      return nullptr;
    }
    return std::make_unique<X11Pasteboard>(
        std::move(std::get<std::unique_ptr<XClipboard>>(opened)));
  }

  test::XClipboardLock lock_;
  XClipboardPeer peer_{test::testDisplay()};
};

TEST_F(X11PasteboardTest, ReadsAnotherOwnersTextAndAnImageLargerThanOneRequest) {
  auto pasteboard = open();
  ASSERT_TRUE(pasteboard);
  auto image = noisyPng(600);
  ASSERT_GT(image.size(), peer_.maxRequestBytes());
  auto before = pasteboard->changeCount();
  peer_.own({{"UTF8_STRING", bytesOf("héllo")},
             {"image/png", image},
             {"TIMESTAMP", {1, 0, 0, 0}},
             {"MULTIPLE", {}},
             {"SAVE_TARGETS", {}}},
            {.answers = true, .incrChunk = 64 * 1024});
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));

  // Only real targets: what a paste snapshot copies and puts back.
  auto types = pasteboard->types();
  EXPECT_EQ(types, (std::vector<std::string>{XClipboard::kTextType, "image/png"}));
  EXPECT_EQ(ClipboardContent::text(*pasteboard), "héllo");
  auto png = ClipboardContent::png(*pasteboard);
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, image);
  // The owner counts the transfer once it sees our last delete, on its own thread.
  EXPECT_TRUE(eventually([&] { return peer_.incrServed() == 1; })) << peer_.incrServed();
  EXPECT_FALSE(ClipboardContent::isPrivate(*pasteboard));
}

TEST_F(X11PasteboardTest, TextIsReadOnlyFromATextTargetTheOwnerLists) {
  using Serving = XClipboardPeer::Serving;
  const Bytes image = noisyPng(16);
  struct Case {
    const char* name;
    std::map<std::string, Bytes> entries;
    Serving serving;
    std::optional<std::string> string;
    std::optional<std::string> text;  // by the clipboard rules
  };
  const Case cases[] = {
      {"UTF8_STRING before STRING",
       {{"UTF8_STRING", bytesOf("h\xC3\xA9llo")}, {"STRING", bytesOf("h\xE9llo")}},
       {},
       "h\xC3\xA9llo",
       "h\xC3\xA9llo"},
      {"the MIME name alone",
       {{"text/plain;charset=utf-8", bytesOf("h\xC3\xA9llo")}},
       {},
       "h\xC3\xA9llo",
       "h\xC3\xA9llo"},
      {"STRING, which is Latin-1",
       {{"STRING", bytesOf("h\xE9llo")}},
       {},
       "h\xC3\xA9llo",
       "h\xC3\xA9llo"},
      {"TEXT answered as STRING",
       {{"TEXT", bytesOf("\xE9t\xE9")}},
       {.answerTypes = {{"TEXT", "STRING"}}},
       "\xC3\xA9t\xC3\xA9",
       "\xC3\xA9t\xC3\xA9"},
      {"TEXT answered as UTF8_STRING",
       {{"TEXT", bytesOf("\xC3\xA9t\xC3\xA9")}},
       {.answerTypes = {{"TEXT", "UTF8_STRING"}}},
       "\xC3\xA9t\xC3\xA9",
       "\xC3\xA9t\xC3\xA9"},
      {"TEXT answered as compound text, which we do not read",
       {{"TEXT", bytesOf("\x1B-A\xE9t\xE9")}},
       {.answerTypes = {{"TEXT", "COMPOUND_TEXT"}}},
       std::nullopt,
       std::nullopt},
      {"text/plain without a charset", {{"text/plain", bytesOf("plain")}}, {}, "plain", "plain"},
      {"a picture whose owner answers every target with it (xclip -t image/png)",
       {{"image/png", image}},
       {.answersEveryTarget = true},
       std::nullopt,
       std::nullopt},
      {"UTF8_STRING that is not UTF-8: as given, and not text by the rules",
       {{"UTF8_STRING", bytesOf("\xFF\xFEnot text")}},
       {},
       "\xFF\xFEnot text",
       std::nullopt},
  };
  auto pasteboard = open();
  ASSERT_TRUE(pasteboard);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto before = pasteboard->changeCount();
    peer_.own(c.entries, c.serving);
    ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));
    EXPECT_EQ(pasteboard->string(), c.string);
    EXPECT_EQ(ClipboardContent::text(*pasteboard), c.text);
    // Whatever the owner would answer, only what it lists was asked for.
    for (const auto& target : peer_.requestedTargets()) {
      EXPECT_TRUE(target == "TARGETS" || c.entries.count(target) == 1) << target;
    }
  }
  // The picture itself is still read as one.
  auto before = pasteboard->changeCount();
  peer_.own({{"image/png", image}}, {.answersEveryTarget = true});
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));
  EXPECT_EQ(ClipboardContent::png(*pasteboard), image);
  EXPECT_FALSE(pasteboard->data(XClipboard::kTextType)) << "no text target is listed";
  EXPECT_EQ(peer_.requestedTargets(),
            (std::vector<std::string>{"TARGETS", "image/png", "TARGETS"}));
}

TEST_F(X11PasteboardTest, OnlyTheHeadOfAHugeTargetsListIsLookedAt) {
  // Each unknown atom costs a name look-up; a hostile owner's list is cut at 256 atoms.
  auto pasteboard = open();
  ASSERT_TRUE(pasteboard);
  std::map<std::string, std::vector<std::uint8_t>> entries;
  for (int i = 0; i < 400; ++i) {
    std::string name = std::to_string(1000 + i);
    entries["type/" + name.substr(1)] = bytesOf("x");
  }
  auto before = pasteboard->changeCount();
  peer_.own(entries);
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));
  auto types = pasteboard->types();
  // The owner lists TARGETS first, then its types in name order.
  ASSERT_EQ(types.size(), 255u);
  EXPECT_EQ(types.front(), "type/000");
  EXPECT_EQ(types.back(), "type/254");
}

TEST_F(X11PasteboardTest, ServesWhatWeSetWithIncrForLargeImagesAndNeverEchoesIt) {
  auto pasteboard = open();
  ASSERT_TRUE(pasteboard);
  auto image = noisyPng(600);
  ASSERT_GT(image.size(), peer_.maxRequestBytes());
  auto count = ClipboardContent::write(image, *pasteboard);
  ASSERT_TRUE(count);
  EXPECT_EQ(pasteboard->changeCount(), *count);
  // The server takes requests of two clients in its own order: another application's request
  // reaches us only once the server has made us the owner.
  ASSERT_TRUE(pasteboard->confirmWrite());

  auto targets = peer_.targets();
  for (const char* expected : {"TARGETS", "TIMESTAMP", "image/png"}) {
    EXPECT_NE(std::find(targets.begin(), targets.end(), expected), targets.end()) << expected;
  }
  auto served = peer_.convert("image/png");
  ASSERT_TRUE(served);
  EXPECT_TRUE(served->incr);
  EXPECT_EQ(served->type, "image/png");
  EXPECT_EQ(served->data, image);
  EXPECT_FALSE(peer_.convert("UTF8_STRING")) << "no text was set";

  pasteboard->clearContents();
  pasteboard->setData(XClipboard::kTextType, bytesOf("from the peer"));
  auto afterText = pasteboard->changeCount();
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
    auto text = peer_.convert(target);
    ASSERT_TRUE(text) << target;
    EXPECT_EQ(text->data, bytesOf("from the peer")) << target;
    EXPECT_FALSE(text->incr);
  }
  // The conversions above went through our thread after the server's report of our own
  // ownership: that report did not count as a change.
  EXPECT_EQ(pasteboard->changeCount(), afterText);
  EXPECT_TRUE(pasteboard->clipboard().ownsSelection());
  EXPECT_EQ(pasteboard->string(), "from the peer");

  // Another application copying replaces our content and counts once.
  peer_.own({{"UTF8_STRING", bytesOf("theirs")}});
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() == afterText + 1; }));
  EXPECT_EQ(pasteboard->string(), "theirs");
  EXPECT_FALSE(pasteboard->clipboard().ownsSelection());
}

TEST_F(X11PasteboardTest, AnOwnerThatNeverAnswersCostsOneTimeoutPerChange) {
  auto pasteboard = open({.timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(pasteboard);
  auto before = pasteboard->changeCount();
  peer_.own({{"UTF8_STRING", bytesOf("never sent")}}, {.answers = false});
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));

  // The first read asks the owner and gives up; how long that takes is bench/clipboard.cc's.
  EXPECT_TRUE(pasteboard->types().empty());
  EXPECT_TRUE(eventually([&] { return peer_.requestsSeen() >= 1; }));
  const int asked = peer_.requestsSeen();
  // The owner already failed to answer at this change: later reads give up without asking.
  EXPECT_FALSE(pasteboard->string());
  EXPECT_FALSE(pasteboard->data("image/png"));
  EXPECT_EQ(peer_.requestsSeen(), asked);

  // A new copy by an answering owner is read again.
  auto silent = pasteboard->changeCount();
  peer_.own({{"UTF8_STRING", bytesOf("now")}});
  ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != silent; }));
  EXPECT_EQ(pasteboard->string(), "now");
}

TEST_F(X11PasteboardTest, PrivateMarkersOfOtherOwnersAreHonoured) {
  struct Case {
    std::map<std::string, Bytes> entries;
    bool isPrivate;
  };
  const Case cases[] = {
      {{{"UTF8_STRING", bytesOf("pw")}, {"x-kde-passwordManagerHint", bytesOf("secret")}}, true},
      {{{"UTF8_STRING", bytesOf("pw")}, {"x-kde-passwordManagerHint", bytesOf("other")}}, false},
      {{{"UTF8_STRING", bytesOf("pw")}, {"org.nspasteboard.ConcealedType", {}}}, true},
      {{{"UTF8_STRING", bytesOf("pw")}, {"org.nspasteboard.TransientType", {}}}, true},
      {{{"UTF8_STRING", bytesOf("pw")}}, false},
  };
  auto pasteboard = open();
  ASSERT_TRUE(pasteboard);
  for (const auto& entry : cases) {
    auto before = pasteboard->changeCount();
    peer_.own(entry.entries);
    ASSERT_TRUE(eventually([&] { return pasteboard->changeCount() != before; }));
    EXPECT_EQ(ClipboardContent::isPrivate(*pasteboard), entry.isPrivate)
        << entry.entries.rbegin()->first;
  }
}

TEST_F(X11PasteboardTest, ClosingGivesTheSelectionUp) {
  {
    auto pasteboard = open();
    ASSERT_TRUE(pasteboard);
    pasteboard->setData(XClipboard::kTextType, bytesOf("going away"));
    ASSERT_TRUE(pasteboard->confirmWrite());
    ASSERT_TRUE(peer_.convert("UTF8_STRING"));
  }
  EXPECT_FALSE(peer_.convert("TARGETS"));

  // A later owner's selection survives our closing.
  auto pasteboard = open();
  ASSERT_TRUE(pasteboard);
  pasteboard->setData(XClipboard::kTextType, bytesOf("ours"));
  ASSERT_TRUE(eventually([&] { return pasteboard->clipboard().ownsSelection(); }));
  peer_.own({{"UTF8_STRING", bytesOf("theirs")}});
  ASSERT_TRUE(eventually([&] { return !pasteboard->clipboard().ownsSelection(); }));
  pasteboard.reset();
  auto left = peer_.convert("UTF8_STRING");
  ASSERT_TRUE(left);
  EXPECT_EQ(left->data, bytesOf("theirs"));
}

}  // namespace
}  // namespace tessaranth
