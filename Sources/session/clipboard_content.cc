/*
 * Decides what may pass between a clipboard and a peer, and converts pictures to PNG on the way.
 * Outgoing pictures go through picture(), which takes a PNG entry after a trial decode or has
 * pngFromTIFF() convert a TIFF one; incoming ones go through write(), which makes the same checks
 * before it touches the clipboard. libtiff reads from memory through the callbacks below, which
 * share one MemoryFile holding the data and the read position. Pixel counts are checked before
 * pixel buffers are allocated.
 */
#include "session/clipboard_content.h"

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "wire/utf8.h"

namespace tessaranth {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// An in-memory file for libtiff's client interface.
struct MemoryFile {
  ByteView data;
  toff_t position = 0;
};

// Near the end it returns fewer bytes than asked for, and 0 at or past the end, so the copy stays
// inside the data.
tsize_t readProc(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size <= 0 || file->position >= file->data.size()) return 0;
  auto count = std::min<toff_t>(static_cast<toff_t>(size), file->data.size() - file->position);
  std::memcpy(buffer, file->data.data() + file->position, count);
  file->position += count;
  return static_cast<tsize_t>(count);
}
tsize_t writeProc(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  // The offset is unsigned and counts from this base: with 100 bytes and position 40, SEEK_CUR by
  // 50 gives 90, while SEEK_SET to 101 is refused.
  toff_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->data.size() : 0;
  if (offset > file->data.size() + base) return static_cast<toff_t>(-1);  // wraps: refuse
  file->position = base + offset;
  return file->position;
}
int closeProc(thandle_t) { return 0; }
toff_t sizeProc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->data.size(); }
// Returning 0 says that no mapping is available, so libtiff fetches the data through readProc.
int mapProc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmapProc(thandle_t, tdata_t, toff_t) {}
// libtiff's messages would go to standard error; a peer's bad image is not worth a line.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* handle) const { ::TIFFClose(handle); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

bool ClipboardContent::isPrivate(Pasteboard& pasteboard) {
  for (const auto& type : pasteboard.types()) {
    // These two types mark the content by their presence alone; the hint below counts only by its
    // value, so its data has to be read.
    if (type == kConcealedType || type == kTransientType) return true;
    if (type == kPasswordHintType) {
      auto hint = pasteboard.data(kPasswordHintType);
      if (hint && std::string(hint->begin(), hint->end()) == "secret") return true;
    }
  }
  return false;
}

std::optional<std::string> ClipboardContent::text(Pasteboard& pasteboard) {
  auto text = pasteboard.string(kMaxText).value;
  if (!text || text->empty() || text->size() > kMaxText || !utf8::isValid(*text)) {
    return std::nullopt;
  }
  return text;
}

bool ClipboardContent::isPNG(ByteView data) {
  // The strict comparison rejects a bare signature and also guarantees std::equal eight bytes to
  // read.
  return data.size() > kSignature.size() &&
         std::equal(kSignature.begin(), kSignature.end(), data.begin());
}

ClipboardContent::Picture ClipboardContent::picture(Pasteboard& pasteboard) {
  auto types = pasteboard.types();
  auto offers = [&](const char* type) {
    return std::find(types.begin(), types.end(), type) != types.end();
  };
  const auto mib = [](std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; };
  if (offers(kPNGType)) {
    auto read = pasteboard.data(kPNGType, kMaxPNG);
    if (read.tooLarge) return {std::nullopt, "is larger than " + mib(kMaxPNG)};
    if (!read.value) return {};
    // An owner may answer with anything under any name: only a picture goes as one.
    if (!isPNG(*read.value) || !decodesAsPNG(*read.value)) {
      return {std::nullopt, std::string("under ") + kPNGType + " does not decode as a PNG (" +
                                std::to_string(read.value->size()) + " bytes)"};
    }
    return {std::move(read.value), {}};
  }
  if (offers(kTIFFType)) {
    auto read = pasteboard.data(kTIFFType, kMaxTIFF);
    if (read.tooLarge) return {std::nullopt, "is larger than " + mib(kMaxTIFF)};
    if (!read.value) return {};
    auto converted = pngFromTIFF(*read.value);
    if (!converted) {
      return {std::nullopt, std::string("under ") + kTIFFType + " does not decode as a TIFF (" +
                                std::to_string(read.value->size()) + " bytes)"};
    }
    // The limit is checked again after conversion: a well compressed TIFF under its own limit can
    // come out larger as PNG.
    if (converted->size() > kMaxPNG) {
      return {std::nullopt, "is larger than " + mib(kMaxPNG) + " as PNG"};
    }
    return {std::move(converted), {}};
  }
  return {};
}

std::optional<Bytes> ClipboardContent::png(Pasteboard& pasteboard) {
  return picture(pasteboard).png;
}

std::optional<std::int64_t> ClipboardContent::write(ByteView png, Pasteboard& pasteboard) {
  // All checks come before clearContents(), so a refused picture leaves the clipboard as it was.
  if (!isPNG(png) || png.size() > kMaxPNG || !decodesAsPNG(png)) return std::nullopt;
  pasteboard.clearContents();
  pasteboard.setData(kPNGType, Bytes(png.begin(), png.end()));
  return pasteboard.changeCount();
}

std::optional<Bytes> ClipboardContent::pngFromTIFF(ByteView tiffData) {
  // Declared before the TIFF handle, and so destroyed after it, because libtiff keeps a pointer to
  // it until the handle is closed.
  MemoryFile file{tiffData};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return std::nullopt;
  // Returning 1 from quiet marks a message as handled, which keeps libtiff from passing it to its
  // global handler too.
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("clipboard", "rm", &file, readProc,
                                                           writeProc, seekProc, closeProc, sizeProc,
                                                           mapProc, unmapProc, options.get()));
  if (!tiff) return std::nullopt;
  // A missing tag leaves its variable untouched, so the zero set here makes the check below refuse
  // the image.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  // Multiplied in 64 bits: 65536 by 65536 would wrap to 0 in 32 bits and slip under the limit.
  auto pixels = static_cast<std::uint64_t>(width) * height;
  if (width == 0 || height == 0 || pixels > kMaxPixels) return std::nullopt;
  std::vector<std::uint32_t> raster(pixels);
  // PNG rows run from the top down, while libtiff's default puts the origin at the bottom left.
  // The final 0 lets reading go on after an error in part of the image.
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                 0)) {
    return std::nullopt;
  }
  // libtiff packs each pixel as A<<24 | B<<16 | G<<8 | R, which is RGBA in memory on every
  // little-endian machine; spell it out so byte order never matters.
  Bytes rgba(pixels * 4);
  for (std::uint64_t i = 0; i < pixels; ++i) {
    // For example 0x80FF0010 becomes the bytes 10 00 FF 80: red, green, blue, alpha.
    auto p = raster[i];
    rgba[i * 4] = static_cast<std::uint8_t>(TIFFGetR(p));
    rgba[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
    rgba[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
    rgba[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer this call only finds the size of the PNG; the second call writes it.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The second call sets size to the bytes it really wrote.
  out.resize(size);
  return out;
}

bool ClipboardContent::decodesAsPNG(ByteView pngData) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // This reads only the header, so a huge claimed size is refused before a pixel buffer exists.
  if (!png_image_begin_read_from_memory(&image, pngData.data(), pngData.size())) return false;
  auto pixels = static_cast<std::uint64_t>(image.width) * image.height;
  if (pixels == 0 || pixels > kMaxPixels) {
    png_image_free(&image);
    return false;
  }
  // The format must be set before PNG_IMAGE_SIZE, which depends on it: four bytes a pixel, so at
  // most 160,000,000 bytes here.
  image.format = PNG_FORMAT_RGBA;
  Bytes buffer(PNG_IMAGE_SIZE(image));
  // The pixels are thrown away; decoding them all catches a file whose header is good but whose
  // image data is broken.
  bool ok = png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

}  // namespace tessaranth
