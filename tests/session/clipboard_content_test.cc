/*
 * Checks how ClipboardContent reads and writes an in-memory pasteboard: which entries mark it
 * private, which text it accepts, and how it hands out pictures as PNG. The helpers first build
 * real PNG and TIFF bytes, or a bare PNG signature with zeros behind it, and the tests place these
 * under a type name. Reading then gives the picture, a refusal text, or neither. Size limits are
 * probed at the bound and one byte past it, and a write that is refused must leave the pasteboard
 * as it was.
 */
#include "session/clipboard_content.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session/memory_pasteboard.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;

// A one-colour RGBA image of the given size as PNG.
Bytes makePNG(std::uint32_t width, std::uint32_t height) {
  Bytes rgba(static_cast<std::size_t>(width) * height * 4, 0x7f);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no output buffer, libpng only reports the size needed, so the first call sizes the buffer
  // that the second one fills. A row stride of 0 means tightly packed rows.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
  // The second call sets size to the bytes really written, so any surplus is cut off.
  out.resize(size);
  return out;
}

// An uncompressed RGB TIFF of the given size, written through a temporary file.
Bytes makeTIFF(std::uint32_t width, std::uint32_t height) {
  // The process id keeps test processes running side by side from writing the same file.
  auto path =
      std::filesystem::temp_directory_path() / ("clip-" + std::to_string(::getpid()) + ".tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
  // One row of three bytes a pixel serves every scanline, since the picture has a single colour.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3, 0x40);
  for (std::uint32_t y = 0; y < height; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  // Closing writes out the last strip and the directory, so it must come before the file is read
  // back.
  TIFFClose(tiff);
  std::ifstream file(path, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return data;
}

// The size must be at least 8, or the copy of the signature would run past the end of the buffer.
Bytes signatureThen(std::size_t size) {
  Bytes data(size, 0);
  const std::uint8_t signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::copy(std::begin(signature), std::end(signature), data.begin());
  return data;
}

TEST(ClipboardContentTest, PrivateMarkers) {
  struct Case {
    const char* type;
    const char* value;
    bool isPrivate;
  };
  // The hint type is private with "secret" but not with "public", and the last row shows that
  // "secret" under an ordinary type means nothing.
  const Case cases[] = {{"org.nspasteboard.ConcealedType", "", true},
                        {"org.nspasteboard.TransientType", "", true},
                        {"x-kde-passwordManagerHint", "secret", true},
                        {"x-kde-passwordManagerHint", "public", false},
                        {"text/html", "secret", false}};
  for (const auto& c : cases) {
    MemoryPasteboard pasteboard;
    pasteboard.setString("hunter2");
    pasteboard.setData(c.type, Bytes(c.value, c.value + std::strlen(c.value)));
    EXPECT_EQ(ClipboardContent::isPrivate(pasteboard), c.isPrivate) << c.type << " " << c.value;
  }
}

TEST(ClipboardContentTest, TextLimits) {
  MemoryPasteboard pasteboard;
  EXPECT_FALSE(ClipboardContent::text(pasteboard));
  pasteboard.setString("");
  EXPECT_FALSE(ClipboardContent::text(pasteboard));
  // Text of exactly kMaxText bytes passes whole; one byte more yields no text at all, not a
  // shortened one.
  pasteboard.setString(std::string(ClipboardContent::kMaxText, 'a'));
  EXPECT_EQ(ClipboardContent::text(pasteboard)->size(), 1'000'000u);
  pasteboard.setString(std::string(ClipboardContent::kMaxText + 1, 'a'));
  EXPECT_FALSE(ClipboardContent::text(pasteboard));
  // Bytes that are not UTF-8 are not text, whatever the clipboard calls them.
  pasteboard.setString("caf\xE9");
  EXPECT_FALSE(ClipboardContent::text(pasteboard));
  // C3 A9 is a complete two-byte sequence, while the lone E9 above opens a three-byte one that
  // never follows.
  pasteboard.setString("caf\xC3\xA9");
  EXPECT_EQ(ClipboardContent::text(pasteboard), "caf\xC3\xA9");
}

TEST(ClipboardContentTest, ReadingImages) {
  const auto tiff = makeTIFF(64, 32);
  const auto png = makePNG(10, 10);
  // A decoder stops at the picture's end: bytes after it make a PNG of exactly the limit.
  Bytes largest = png;
  largest.resize(ClipboardContent::kMaxPNG, 0);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> entries;
    std::optional<Bytes> png;  // nullopt: a converted TIFF is expected (checked to decode)
    bool converted;
    std::string refusal;
  };
  // An empty refusal beside no PNG means that no picture was offered, which differs from one
  // offered and refused. The six-byte TIFF row starts with a little-endian TIFF mark but is
  // shorter than the format's eight-byte header.
  const Case cases[] = {
      {"a PNG", {{"image/png", png}}, png, false, ""},
      {"a PNG of exactly the limit", {{"image/png", largest}}, largest, false, ""},
      {"a PNG entry over the limit decides, even beside a TIFF",
       {{"image/png", signatureThen(ClipboardContent::kMaxPNG + 1)}, {"image/tiff", tiff}},
       std::nullopt,
       false,
       "is larger than 16 MiB"},
      {"text under image/png",
       {{"image/png", bytesOf("just some words, no pic")}},
       std::nullopt,
       false,
       "under image/png does not decode as a PNG (23 bytes)"},
      {"the signature and nothing of a picture",
       {{"image/png", signatureThen(100)}},
       std::nullopt,
       false,
       "under image/png does not decode as a PNG (100 bytes)"},
      {"a PNG cut short",
       {{"image/png", Bytes(png.begin(), png.begin() + static_cast<long>(png.size()) - 20)}},
       std::nullopt,
       false,
       "under image/png does not decode as a PNG (" + std::to_string(png.size() - 20) + " bytes)"},
      {"a TIFF, converted", {{"image/tiff", tiff}}, std::nullopt, true, ""},
      {"a TIFF over its limit",
       {{"image/tiff", Bytes(ClipboardContent::kMaxTIFF + 1, 0)}},
       std::nullopt,
       false,
       "is larger than 64 MiB"},
      {"a TIFF target that is not a TIFF",
       {{"image/tiff", Bytes{'I', 'I', 42, 0, 1, 2}}},
       std::nullopt,
       false,
       "under image/tiff does not decode as a TIFF (6 bytes)"},
      {"no picture offered", {{"text/html", bytesOf("<b>")}}, std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPasteboard pasteboard;
    for (const auto& [type, data] : c.entries) pasteboard.setData(type, data);
    auto picture = ClipboardContent::picture(pasteboard);
    EXPECT_EQ(picture.refusal, c.refusal);
    // The converted bytes depend on the encoder, so they are checked to decode rather than
    // compared with fixed ones.
    if (c.converted) {
      ASSERT_TRUE(picture.png);
      EXPECT_TRUE(ClipboardContent::isPNG(*picture.png));
      EXPECT_TRUE(ClipboardContent::decodesAsPNG(*picture.png));
    } else {
      EXPECT_EQ(picture.png, c.png);
    }
    // Both ways of asking must agree in each row, including those that give nothing.
    EXPECT_EQ(ClipboardContent::png(pasteboard), picture.png);
  }
}

TEST(ClipboardContentTest, ALargeTIFFConvertsWhenItsPNGFits) {
  auto tiff = makeTIFF(3200, 3200);  // about 30 MB uncompressed
  // 3200 * 3200 * 3 is 30,720,000 bytes, above the 16 MiB PNG limit but below the 64 MiB TIFF one,
  // so the PNG limit must apply to the converted result and not to the source.
  ASSERT_GT(tiff.size(), 30'000'000u);
  MemoryPasteboard pasteboard;
  pasteboard.setData("image/tiff", tiff);
  auto converted = ClipboardContent::png(pasteboard);
  ASSERT_TRUE(converted);
  EXPECT_LE(converted->size(), ClipboardContent::kMaxPNG);
}

TEST(ClipboardContentTest, WritingImages) {
  MemoryPasteboard pasteboard;
  pasteboard.setString("old");
  EXPECT_FALSE(ClipboardContent::write(signatureThen(8), pasteboard));  // 8 bytes: not enough
  EXPECT_FALSE(ClipboardContent::write(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0}, pasteboard));
  EXPECT_FALSE(ClipboardContent::write(signatureThen(100), pasteboard));  // does not decode
  // After three refused writes the old text is still the only entry.
  EXPECT_THAT(pasteboard.types(), ElementsAre(MemoryPasteboard::kTextType));
  auto png = makePNG(10, 10);
  auto count = ClipboardContent::write(png, pasteboard);
  ASSERT_TRUE(count);
  // A successful write returns the change count the pasteboard has afterwards, not a number of
  // bytes.
  EXPECT_EQ(*count, pasteboard.changeCount());
  // The picture replaces the old text instead of joining it.
  EXPECT_THAT(pasteboard.types(), ElementsAre("image/png"));
  EXPECT_EQ(pasteboard.data("image/png"), png);
}

}  // namespace
}  // namespace tessaranth::test
