#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/bytes.h"

namespace tessaranth {

// A clipboard as the clipboard rules see it: its offered types (MIME targets), their data, and
// a count that changes with every write. The X11 backend lives with the clipboard exchange;
// tests use an in-memory one. Called on one thread at a time.
class Pasteboard {
 public:
  virtual ~Pasteboard() = default;
  virtual std::vector<std::string> types() = 0;
  // The plain text ("text/plain;charset=utf-8" or the X string types); nothing when absent.
  // Bytes that claim to be UTF-8 come as they are: whether they are is the caller's check.
  virtual std::optional<std::string> string() = 0;
  virtual std::optional<Bytes> data(const std::string& type) = 0;
  // Replaces everything on the clipboard with one typed entry.
  virtual void clearContents() = 0;
  virtual void setData(const std::string& type, Bytes data) = 0;
  virtual std::int64_t changeCount() = 0;
};

// The rules shared by both directions of clipboard travel: private content never leaves this
// computer, text and images have size limits, images travel as PNG. Holds no state.
struct ClipboardContent {
  static constexpr std::size_t kMaxText = 1'000'000;
  static constexpr std::size_t kMaxPNG = 16 * 1024 * 1024;
  static constexpr std::size_t kMaxTIFF = 64 * 1024 * 1024;
  // No image is decoded into more pixels than this (a small compressed file may claim a huge
  // picture).
  static constexpr std::uint64_t kMaxPixels = 40'000'000;

  // Plain text as every backend names it (X's UTF8_STRING reads as this).
  static constexpr const char* kTextType = "text/plain;charset=utf-8";
  static constexpr const char* kPNGType = "image/png";
  static constexpr const char* kTIFFType = "image/tiff";
  // Markers of private content: the concealed and transient types, and KDE's password manager
  // hint with the value "secret".
  static constexpr const char* kConcealedType = "org.nspasteboard.ConcealedType";
  static constexpr const char* kTransientType = "org.nspasteboard.TransientType";
  static constexpr const char* kPasswordHintType = "x-kde-passwordManagerHint";

  static bool isPrivate(Pasteboard& pasteboard);
  // The plain text; nothing when absent, empty, longer than kMaxText bytes or not valid UTF-8
  // (such bytes are not text, whatever the owner called them).
  static std::optional<std::string> text(Pasteboard& pasteboard);
  // The image as PNG: the PNG entry when it is at most kMaxPNG (no fallback when it is larger);
  // else a TIFF entry of at most kMaxTIFF converted to PNG, when the result is at most kMaxPNG.
  static std::optional<Bytes> png(Pasteboard& pasteboard);
  // Longer than the 8-byte signature and starting with it.
  static bool isPNG(ByteView data);
  // Writes a PNG of at most kMaxPNG that decodes, as the only entry (image/png); the new change
  // count, or nothing when refused.
  static std::optional<std::int64_t> write(ByteView png, Pasteboard& pasteboard);

  // The conversion underneath: a TIFF image as PNG; nothing when it does not decode.
  static std::optional<Bytes> pngFromTIFF(ByteView tiff);
  // Whether PNG data decodes as an image.
  static bool decodesAsPNG(ByteView png);
};

}  // namespace tessaranth
