/*
 * Checks that fileUri keeps slashes and plain characters and percent-encodes other bytes singly: é
 * becomes %C3%A9.
 */
#include "platform/file_uri.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

TEST(FileUriTest, EscapesEverythingButPlainCharacters) {
  EXPECT_EQ(fileUri("/home/u/a-b_c.~d.jpg"), "file:///home/u/a-b_c.~d.jpg");
  EXPECT_EQ(fileUri("/x/a b&c#?%.txt"), "file:///x/a%20b%26c%23%3F%25.txt");
  EXPECT_EQ(fileUri("/x/\xC3\xA9\n"), "file:///x/%C3%A9%0A");
}

}  // namespace
}  // namespace tessaranth
