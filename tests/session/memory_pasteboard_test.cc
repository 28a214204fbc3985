/*
 * Checks that each write or clear of an in-memory pasteboard raises its change count by one, that
 * reads return what was put in, and that the ClipboardContent rules work on it.
 */
#include "session/memory_pasteboard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tessaranth {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(MemoryPasteboardTest, EveryWriteMovesTheChangeCountAndReadsGiveBackWhatWasWritten) {
  MemoryPasteboard pasteboard;
  EXPECT_EQ(pasteboard.changeCount(), 0);
  EXPECT_THAT(pasteboard.types(), IsEmpty());
  EXPECT_EQ(pasteboard.string(), std::nullopt);

  pasteboard.setString("héllo");
  EXPECT_EQ(pasteboard.changeCount(), 1);
  EXPECT_EQ(pasteboard.string(), "héllo");
  // Empty data is still a write: the count moves and the type is listed beside the text, which
  // stays. The presence of the concealed type is enough to make isPrivate true.
  pasteboard.setData(ClipboardContent::kConcealedType, {});
  EXPECT_EQ(pasteboard.changeCount(), 2);
  EXPECT_THAT(pasteboard.types(),
              ElementsAre(ClipboardContent::kConcealedType, ClipboardContent::kTextType));
  EXPECT_TRUE(ClipboardContent::isPrivate(pasteboard));

  pasteboard.clearContents();
  EXPECT_EQ(pasteboard.changeCount(), 3);
  EXPECT_THAT(pasteboard.types(), IsEmpty());
  EXPECT_EQ(pasteboard.data(ClipboardContent::kTextType), std::nullopt);
}

TEST(MemoryPasteboardTest, TheClipboardRulesReadAndWriteThroughIt) {
  MemoryPasteboard pasteboard;
  pasteboard.setString("text");
  EXPECT_EQ(ClipboardContent::text(pasteboard), "text");
  // A write of something that is no PNG is refused and leaves the clipboard alone.
  EXPECT_EQ(ClipboardContent::write(bytesOf("not a png"), pasteboard), std::nullopt);
  EXPECT_EQ(pasteboard.string(), "text");
  // Still the 1 from setString, so the refused write did not even clear first.
  EXPECT_EQ(pasteboard.changeCount(), 1);
}

}  // namespace
}  // namespace tessaranth
