/*
 * Turns a peer's loosely typed JSON into plain values for the session. Small helpers look up one
 * key each and answer with nothing, false or a fallback when it is absent, so the two readers can
 * take the keys one by one. ClientInfo::read starts from the struct's defaults and replaces those
 * for which it finds a usable value. TelemetryReport::read decides which of three kinds of report
 * it has been given, then builds the log lines for that kind.
 */
#include "session/client_info.h"

#include <algorithm>
#include <cstdio>

#include "wire/number.h"
#include "wire/printable.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

// A JSON integer (not a fraction, not a Boolean), saturated.
std::optional<std::int64_t> integerOf(const JsonValue& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (!it->is_number_integer() && !it->is_number_unsigned()) return std::nullopt;
  return jsonInteger<std::int64_t>(*it);
}

// An absent key and a value of another type look the same to the caller, which then leaves its
// default in place.
std::optional<std::string> stringOf(const JsonValue& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON true counts: the number 1 and the string "true" both give false.
bool isTrue(const JsonValue& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A value of any type as the performance line prints it: a string without quotes, anything
// else as its JSON text; bounded and made safe for a log line.
std::string anyText(const JsonValue& object, std::string_view key, std::string_view fallback) {
  auto it = object.find(key);
  if (it == object.end()) return std::string(fallback);
  std::string text = it->is_string() ? it->get<std::string>() : jsonText(*it);
  return printable(text, kMaxTelemetryValue);
}

std::string format(const char* pattern, auto... values) {
  char buffer[512];
  // snprintf returns the length the whole text would have had, not what fitted. A text of 600
  // characters gives n = 600, and the min below keeps the 511 that are in the buffer.
  const int n = std::snprintf(buffer, sizeof buffer, pattern, values...);
  if (n < 0) return {};
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

}  // namespace

ClientInfo ClientInfo::read(const JsonValue& object) {
  ClientInfo info;
  if (!object.is_object()) return info;
  info.pairOnly = isTrue(object, "pairOnly");
  if (auto name = stringOf(object, "name"); name && !name->empty()) {
    info.name = peerText(*name, kMaxPeerName);
  }
  if (auto kind = stringOf(object, "client")) info.kind = *kind;
  // Only ASCII digits: a real identity is written lower-case hexadecimal, so other digit forms
  // could never match one.
  if (auto id = stringOf(object, "hostId");
      id && id->size() == 32 && std::all_of(id->begin(), id->end(), isHexDigit)) {
    std::string lower = *id;
    // Upper-case ASCII letters lie 32 below their lower-case forms ('A' is 65, 'a' is 97); digits
    // pass through unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
    info.hostId = std::move(lower);
  }
  if (auto it = object.find("clipboard"); it != object.end() && it->is_array()) {
    // One entry that is not a string rejects the whole list, and this check must come first
    // because get<std::string>() throws on other types. An empty list passes it but then finds no
    // "image", so it gives false.
    bool allText = std::all_of(it->begin(), it->end(), [](const auto& v) { return v.is_string(); });
    info.takesImages = allText && std::any_of(it->begin(), it->end(), [](const auto& v) {
                         return v.template get<std::string>() == "image";
                       });
  }
  if (auto it = object.find("pieces"); it != object.end() && it->is_boolean()) {
    info.takesPieces = it->get<bool>();
  }
  info.wantsAgents = integerOf(object, "agents").value_or(0) > 0;
  info.build = integerOf(object, "build").value_or(1);
  // A peer that sends neither version nor build counts as build 1 and so gets "1.0.0"; one that
  // sends build 7 without a version leaves the field unset.
  if (auto version = stringOf(object, "version")) {
    info.version = boundedText(*version, kMaxPeerName);
  } else if (info.build == 1) {
    info.version = "1.0.0";
  }
  if (auto edition = stringOf(object, "edition")) info.edition = *edition;
  return info;
}

TelemetryReport TelemetryReport::read(const JsonValue& input,
                                      const std::optional<PipelineStages>& stages) {
  TelemetryReport report;
  // Anything but an object is read as an empty one, so the lookups below stay valid and the
  // performance line is printed with its fallbacks.
  const JsonValue object = input.is_object() ? input : JsonValue::object();
  // A crash is looked for first and ends the report, so other keys sent along with it are ignored
  // and latencyShown stays empty.
  if (auto crash = stringOf(object, "crash")) {
    report.lines.push_back("phone crash: " + printable(*crash, kMaxCrashReport));
    return report;
  }
  if (auto it = object.find("phone"); it != object.end() && it->is_object()) {
    const std::string sorted = jsonText(*it, JsonKeys::sorted);
    report.lines.push_back("phone stats: " + printable(sorted, kMaxPhoneStats));
    return report;
  }
  report.lines.push_back(
      "phone perf: " + anyText(object, "w", "0") + "x" + anyText(object, "h", "0") + " latency " +
      anyText(object, "latency", "0") + " ms (p95 " + anyText(object, "p95", "0") + "), shown " +
      anyText(object, "shown", "0") + " fps of " + anyText(object, "rx", "0") + " received (" +
      anyText(object, "skipped", "0") + " caught up), " + anyText(object, "mbps", "0") +
      " Mbps, rtt " + anyText(object, "rtt", "0") + " ms, via " + anyText(object, "via", "-") +
      ", zoom " + anyText(object, "zoom", "1") + ", decoder " + anyText(object, "decoder", "-") +
      " on " + anyText(object, "model", "-"));
  auto toPhone = object.find("toPhone");
  auto decode = object.find("decode");
  if (stages && toPhone != object.end() && toPhone->is_number() && decode != object.end() &&
      decode->is_number()) {
    const double toPhoneMs = toPhone->get<double>();
    const double decodeMs = decode->get<double>();
    // The stages are multiplied by 1000 to match the peer's figures, which are already in
    // milliseconds.
    const double capture = stages->capture * 1000;
    const double crop = stages->crop * 1000;
    const double wait = stages->wait * 1000;
    const double encode = stages->encode * 1000;
    // Encoding is left out of the sum because toPhoneMs is taken to include it. With capture 2,
    // crop 1, wait 3, encode 8, toPhone 20 and decode 5 the total is 31; network is 20 - 8 = 12,
    // and the printed parts 2 + 1 + 3 + 8 + 12 + 5 add up to 31 again.
    const double total = capture + crop + wait + toPhoneMs + decodeMs;
    const double network = std::max(0.0, toPhoneMs - encode);
    const auto p95 = saturating<int>(integerOf(object, "p95").value_or(0));
    report.lines.push_back(format(
        "latency: screen \u2192 phone %.0f ms = capture %.1f + crop %.1f + wait %.1f + encode "
        "%.1f (p95 %.1f) + network %.1f + decode %.1f; %d frames, phone p95 %d",
        total, capture, crop, wait, encode, stages->encodeP95 * 1000, network, decodeMs,
        stages->frames, p95));
  }
  // Here a figure that is missing or not an integer counts as 0, even where the line above printed
  // it as text.
  report.latencyShown.emplace(integerOf(object, "latency").value_or(0),
                              integerOf(object, "shown").value_or(0));
  return report;
}

}  // namespace tessaranth
