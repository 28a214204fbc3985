// The display files and lines from outside the process: "display-arrangement.json" as restore()
// finds it, and the display helper's command line (first line, split at spaces) and input lines
// (the rest). Nothing crashes; an arrangement that decodes is within the screen's limits and
// writes back to itself; the helper's arguments and commands read back from what the host
// writes for them.

#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "stream/display_arrangement_store.h"
#include "stream/display_helper.h"
#include "support/fuzz_check.h"
#include "wire/json.h"

using namespace tessaranth;
namespace helper = tessaranth::DisplayHelper;

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    const auto at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

// Each number read is the number the file holds, not a wrapped or narrowed one.
void checkSameNumbers(const JsonValue& read, const JsonValue& written,
                      std::initializer_list<const char*> keys) {
  for (const char* key : keys) FUZZ_CHECK(jsonText(read.at(key)) == jsonText(written.at(key)));
}

void arrangement(ByteView bytes) {
  const JsonValue file = jsonObject(bytes);
  const auto decoded = DisplayArrangementStore::decode(file);
  if (!decoded) return;
  const auto& [a, marker] = *decoded;
  FUZZ_CHECK(a.width > 0 && a.width <= 32767 && a.height > 0 && a.height <= 32767);
  const JsonValue encoded = DisplayArrangementStore::encode(a, marker);
  checkSameNumbers(file, encoded, {"width", "height", "mmWidth", "mmHeight", "primary"});
  FUZZ_CHECK(file.at("crtcs").size() == encoded.at("crtcs").size());
  for (std::size_t i = 0; i < a.crtcs.size(); ++i) {
    checkSameNumbers(
        file.at("crtcs")[i], encoded.at("crtcs")[i],
        {"crtc", "mode", "x", "y", "rotation", "outputs", "matrix", "width", "height"});
  }
  const std::string text = jsonText(encoded);
  const auto again = DisplayArrangementStore::decode(jsonObject(bytesOf(text)));
  FUZZ_CHECK(again && *again == *decoded);
}

void arguments(std::string_view line) {
  std::vector<std::string> args;
  for (auto word : split(line, ' ')) args.emplace_back(word);
  if (args.empty() || args.front() != helper::kFlag) args.insert(args.begin(), "--display-helper");
  const auto parsed = helper::parseArguments(args);
  const auto* ok = std::get_if<helper::Arguments>(&parsed);
  if (!ok) return;
  FUZZ_CHECK(!ok->sizes.empty());
  for (const Size& size : ok->sizes) {
    FUZZ_CHECK(size.width >= 0 && size.height >= 0);
    FUZZ_CHECK(size.width == std::floor(size.width) && size.height == std::floor(size.height));
  }
  // What the host writes for such a display reads back as the same display (millimetres as the
  // host writes them: one decimal).
  const Size mm = ok->millimeters;
  if (!(std::fabs(mm.width) < 1e6 && std::fabs(mm.height) < 1e6)) return;
  const auto back = helper::parseArguments(helper::commandLine(ok->serial, ok->sizes, mm));
  const auto* same = std::get_if<helper::Arguments>(&back);
  FUZZ_CHECK(same != nullptr);
  FUZZ_CHECK(same->serial == ok->serial && same->sizes == ok->sizes);
  FUZZ_CHECK(std::fabs(same->millimeters.width - mm.width) <= 0.05 + 1e-9 &&
             std::fabs(same->millimeters.height - mm.height) <= 0.05 + 1e-9);
}

void command(std::string_view line) {
  const auto parsed = helper::parseCommand(line);
  if (parsed.kind != helper::Command::Kind::mode) return;
  const std::string written =
      "MODE " + std::to_string(parsed.width) + " " + std::to_string(parsed.height);
  FUZZ_CHECK(helper::parseCommand(written) == parsed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  arrangement(bytes);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = split(text, '\n');
  arguments(lines.front());
  for (std::size_t i = 1; i < lines.size() && i < 256; ++i) command(lines[i]);
  return 0;
}
