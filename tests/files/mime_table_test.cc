/*
 * Checks that text in the mime.types format parses into an extension table, and that mimeFor()
 * takes a path's type from its extension, or application/octet-stream when there is none or it is
 * unknown.
 */
#include "files/mime_table.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

TEST(MimeTableTest, ParsesTheMimeTypesFormat) {
  // Lines whose type lacks a slash or starts with one are dropped, and the last line counts
  // without a newline.
  auto table = MimeTable::parse(
      "# comment image/x x\n"
      "image/jpeg\t\tjpeg jpg\n"
      "\n"
      "text/plain txt # trailing comment ignored\n"
      "image/other jpg\n"
      "notatype zzz\n"
      "/bad yyy\n"
      "Video/MP4 MP4");
  EXPECT_EQ(table.lookup("jpg"), "image/jpeg");  // the first line wins
  EXPECT_EQ(table.lookup("JPEG"), "image/jpeg");
  EXPECT_EQ(table.lookup("txt"), "text/plain");
  EXPECT_EQ(table.lookup("mp4"), "video/mp4");
  EXPECT_FALSE(table.lookup("x"));
  EXPECT_FALSE(table.lookup("zzz"));
  EXPECT_FALSE(table.lookup("yyy"));
  EXPECT_FALSE(table.lookup("trailing"));
}

TEST(MimeTableTest, MimeForAPath) {
  EXPECT_EQ(mimeFor("/x/photo.JPG"), "image/jpeg");
  EXPECT_EQ(mimeFor("/x/clip.mov"), "video/quicktime");
  EXPECT_EQ(mimeFor("/x/photo.heic"), "image/heic");
  EXPECT_EQ(mimeFor("/x/README"), "application/octet-stream");
  EXPECT_EQ(mimeFor("/x/.hidden"), "application/octet-stream");
  EXPECT_EQ(mimeFor("/x/file.unknownext"), "application/octet-stream");
}

}  // namespace
}  // namespace tessaranth
