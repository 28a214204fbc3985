/*
 * Writes the screen's current RandR arrangement to a JSON file together with a random marker, and
 * later applies it again if the marker on the X server still matches. encode() and decode()
 * translate between the arrangement and JSON; decode() hands back nothing unless the whole file
 * passes its checks. restore() has to run before the first saveIfAbsent() of a start, because an
 * existing file counts as saved whichever server it came from. removeHelperModes() clears modes
 * whose names carry the helper prefix, and restore() calls it on both sides of applying the
 * arrangement.
 */
#include "stream/display_arrangement_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "wire/log.h"
#include "wire/number.h"
#include "wire/private_files.h"

namespace tessaranth {
namespace {

// Makes 32 hex digits, each from the low four bits of one draw, so two X server runs get different
// markers for practical purposes.
std::string randomMarker() {
  std::random_device device;
  std::string text;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) text.push_back(kDigits[device() & 0xF]);
  return text;
}

// A whole number of the file as a signed 64-bit value; nothing for one above that range, which
// the conversion would otherwise wrap into a small negative number (2^64 - 1 read as -1).
std::optional<std::int64_t> wholeNumber(const JsonValue& value) {
  // A number written with a fraction, such as 1.0, is stored as floating point and refused here.
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return std::nullopt;
  }
  return value.get<std::int64_t>();
}

// Copies the number under `key` into `into`, and leaves `into` alone when the key is missing, not
// whole or outside T's range. For a 32-bit unsigned T, 4294967295 passes while -1 and 4294967296
// are refused, so the cast cannot change the value.
template <typename T>
bool read(const JsonValue& object, const char* key, T& into) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  auto whole = wholeNumber(*it);
  if (!whole) return false;
  auto value = *whole;
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) return false;
  into = static_cast<T>(value);
  return true;
}

}  // namespace

JsonValue DisplayArrangementStore::encode(const RandrArrangement& a, const std::string& marker) {
  JsonValue crtcs = JsonValue::array();
  for (const auto& c : a.crtcs) {
    JsonValue matrix = JsonValue::array();
    for (auto v : c.transform.matrix) matrix.push_back(v);
    crtcs.push_back({{"crtc", c.crtc},
                     {"mode", c.mode},
                     {"x", c.x},
                     {"y", c.y},
                     {"rotation", c.rotation},
                     {"outputs", c.outputs},
                     {"matrix", matrix},
                     {"filter", c.transform.filter},
                     {"width", c.width},
                     {"height", c.height}});
  }
  return {{"marker", marker},     {"width", a.width},       {"height", a.height},
          {"mmWidth", a.mmWidth}, {"mmHeight", a.mmHeight}, {"primary", a.primary},
          {"crtcs", crtcs}};
}

std::optional<std::pair<RandrArrangement, std::string>> DisplayArrangementStore::decode(
    const JsonValue& json) {
  if (!json.is_object()) return std::nullopt;
  RandrArrangement a;
  auto marker = json.find("marker");
  auto crtcs = json.find("crtcs");
  // The checks run left to right, so the type tests come before the fields are filled in. Each
  // side must lie in 1 to 32767, the top of a signed 16-bit number.
  if (marker == json.end() || !marker->is_string() || crtcs == json.end() || !crtcs->is_array() ||
      !read(json, "width", a.width) || !read(json, "height", a.height) ||
      !read(json, "mmWidth", a.mmWidth) || !read(json, "mmHeight", a.mmHeight) ||
      !read(json, "primary", a.primary) || a.width <= 0 || a.height <= 0 || a.width > 32767 ||
      a.height > 32767) {
    return std::nullopt;
  }
  for (const auto& item : *crtcs) {
    if (!item.is_object()) return std::nullopt;
    RandrCrtc c;
    auto outputs = item.find("outputs");
    auto matrix = item.find("matrix");
    auto filter = item.find("filter");
    // The matrix must have exactly nine entries, because the loop below indexes it without looking
    // at its size again. One bad CRTC refuses the whole file, so a partial arrangement is not
    // applied.
    if (!read(item, "crtc", c.crtc) || !read(item, "mode", c.mode) || !read(item, "x", c.x) ||
        !read(item, "y", c.y) || !read(item, "rotation", c.rotation) ||
        !read(item, "width", c.width) || !read(item, "height", c.height) || outputs == item.end() ||
        !outputs->is_array() || matrix == item.end() || !matrix->is_array() ||
        matrix->size() != 9 || filter == item.end() || !filter->is_string()) {
      return std::nullopt;
    }
    for (const auto& o : *outputs) {
      // The JSON library keeps negative numbers as signed, so the unsigned test alone turns them
      // away; the second test keeps the id within 32 bits.
      if (!o.is_number_unsigned() || o.get<std::uint64_t>() > 0xFFFFFFFFu) return std::nullopt;
      c.outputs.push_back(o.get<std::uint32_t>());
    }
    for (std::size_t i = 0; i < 9; ++i) {
      auto value = wholeNumber((*matrix)[i]);
      if (!value || *value < INT32_MIN || *value > INT32_MAX) return std::nullopt;
      c.transform.matrix[i] = static_cast<std::int32_t>(*value);
    }
    c.transform.filter = filter->get<std::string>();
    a.crtcs.push_back(std::move(c));
  }
  return std::make_pair(std::move(a), marker->get<std::string>());
}

DisplayArrangementStore::DisplayArrangementStore(std::filesystem::path folder,
                                                 const RandrScreen& screen)
    : file_(std::move(folder) / kFileName), screen_(screen) {}

bool DisplayArrangementStore::saveIfAbsent() {
  std::error_code ec;
  if (std::filesystem::exists(file_, ec)) return true;
  // Read before the marker or the file is touched: without an arrangement to go back to, the
  // caller gets false and nothing has changed.
  auto current = screen_.arrangement();
  if (!current) return false;
  const std::string marker = randomMarker();
  auto files = PrivateFiles::posix();
  if (auto error = files->createDirectories(file_.parent_path())) {
    Log::info("display: cannot save the arrangement: " + error->describe());
    return false;
  }
  // The marker goes on the root window before the file is written. If the write then fails, a
  // marker without a file is left, which restore() ignores and the next save overwrites. A file
  // without its marker would be dropped by restore().
  if (!screen_.setMarker(kMarker, marker)) return false;
  if (auto error = files->writeAtomically(file_, bytesOf(jsonText(encode(*current, marker))))) {
    Log::info("display: cannot save the arrangement: " + error->describe());
    return false;
  }
  return true;
}

void DisplayArrangementStore::restore() {
  auto files = PrivateFiles::posix();
  auto read = files->read(file_);
  if (read.missing) return;
  std::error_code ec;
  // The file exists but could not be read. It stays in place, so a later restore() can try again.
  if (!read.contents) {
    Log::info("display: cannot read the saved arrangement: " + read.error->describe());
    return;
  }
  auto decoded = decode(jsonObject(*read.contents));
  auto marker = screen_.marker(kMarker);
  if (!decoded) {
    Log::info("display: the saved arrangement is unreadable; dropped");
  } else if (!marker || *marker != decoded->second) {
    Log::info("display: the saved arrangement belongs to an earlier X server; dropped");
  } else {
    // Helper modes go first, which also switches off CRTCs still showing one, so the saved
    // arrangement is applied to a screen without them. The 0 stands for every output.
    removeHelperModes(screen_, 0);
    int code = screen_.apply(decoded->first);
    removeHelperModes(screen_, 0);
    Log::info("display: arrangement restored (err " + std::to_string(code) + ")");
    screen_.clearMarker(kMarker);
  }
  // Reached after a restore and after both kinds of drop. With the file gone, the next
  // saveIfAbsent() records a new arrangement.
  std::filesystem::remove(file_, ec);
}

void removeHelperModes(const RandrScreen& screen, std::uint32_t output) {
  const auto modes = screen.modes();
  // Looks the id up in the list read at the start; an id not in that list counts as not ours.
  // rfind() with position 0 tests only the beginning of the name, so "tessaranth-4711" matches and
  // "my-tessaranth-4711" does not.
  auto ours = [&](std::uint32_t id) {
    for (const auto& m : modes) {
      if (m.id == id) return m.name.rfind(kHelperModePrefix, 0) == 0;
    }
    return false;
  };
  auto arrangement = screen.arrangement();
  // Without the arrangement there is no telling which CRTCs show a helper mode, so no mode is
  // removed either.
  if (!arrangement) return;
  // An output still showing a helper mode (its helper was killed) is switched off first.
  bool changed = false;
  for (auto& crtc : arrangement->crtcs) {
    bool mine = output == 0 ||
                std::find(crtc.outputs.begin(), crtc.outputs.end(), output) != crtc.outputs.end();
    if (crtc.mode != 0 && mine && ours(crtc.mode)) {
      crtc.mode = 0;
      changed = true;
    }
  }
  if (changed) {
    // The arrangement still holds the screen size from before the switch-off, so pixels and
    // millimetres are worked out again from the changed CRTCs before it is applied.
    auto [w, h] = boundingSize(arrangement->crtcs);
    auto [mw, mh] = screenMillimeters(*arrangement, w, h);
    arrangement->width = w;
    arrangement->height = h;
    arrangement->mmWidth = mw;
    arrangement->mmHeight = mh;
    screen.apply(*arrangement);
  }
  // Modes are taken off the outputs before they are destroyed below, since RandR refuses to
  // destroy a mode that an output still lists.
  for (const auto& o : screen.outputs()) {
    if (output != 0 && o.id != output) continue;
    for (auto mode : o.modes) {
      if (ours(mode)) screen.deleteOutputMode(o.id, mode);
    }
  }
  for (const auto& m : modes) {
    if (m.name.rfind(kHelperModePrefix, 0) == 0) screen.destroyMode(m.id);
  }
}

}  // namespace tessaranth
