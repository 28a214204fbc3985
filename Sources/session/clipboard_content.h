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
// tests use an in-memory one. Safe to call from several threads; reads may wait for another
// application, while changeCount() never waits.
class Pasteboard {
 public:
  // What a bounded read found: the content, or nothing; `tooLarge` when the content is larger
  // than asked for, found out without reading all of it.
  template <typename T>
  struct Bounded {
    std::optional<T> value;
    bool tooLarge = false;
  };

  virtual ~Pasteboard() = default;
  virtual std::vector<std::string> types() = 0;
  // The plain text ("text/plain;charset=utf-8" or the X string types) when the owner's bytes
  // are at most `maxBytes`; nothing when absent. Bytes that claim to be UTF-8 come as they are:
  // whether they are is the caller's check.
  virtual Bounded<std::string> string(std::size_t maxBytes) = 0;
  // One type's data when it is at most `maxBytes`.
  virtual Bounded<Bytes> data(const std::string& type, std::size_t maxBytes) = 0;
  // Replaces everything on the clipboard with one typed entry.
  virtual void clearContents() = 0;
  virtual void setData(const std::string& type, Bytes data) = 0;
  virtual std::int64_t changeCount() = 0;
  // Waits, within a bound of the backend's, until the system has made our last write the
  // clipboard's content, so that an application asking for it now gets it; false when that was
  // not confirmed (someone else took the clipboard, or no answer in time).
  virtual bool confirmWrite() = 0;

  // The reads without a bound of the caller's (the backend's own limit still holds).
  std::optional<std::string> string() { return string(kUnbounded).value; }
  std::optional<Bytes> data(const std::string& type) { return data(type, kUnbounded).value; }

 private:
  static constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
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

  // The clipboard's picture as PNG, or why an offered one is not sent.
  struct Picture {
    std::optional<Bytes> png;
    // Set when a picture was offered but refused: what is wrong with it, as a log line's end
    // ("is larger than 16 MiB", "under image/png is not a PNG (24 bytes)").
    std::string refusal;
  };
  // The PNG entry when it is at most kMaxPNG and decodes (no fallback when it is larger or is
  // not a PNG); else a TIFF entry of at most kMaxTIFF converted to PNG, when the result is at
  // most kMaxPNG. Entries past their limit are refused without being read whole.
  static Picture picture(Pasteboard& pasteboard);
  // picture()'s PNG alone.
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
