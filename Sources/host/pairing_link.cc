/*
 * Turns the pairing contents into one link. uri() joins the addresses and host name into one
 * comma-separated value, then passes each item through encodeQueryValue, so reserved characters in
 * a name or code cannot end a value early.
 */
#include "host/pairing_link.h"

#include <unistd.h>

#include <array>

namespace tessaranth::PairingLink {
namespace {

constexpr std::string_view kUpperHex = "0123456789ABCDEF";
constexpr std::string_view kLowerHex = "0123456789abcdef";

// Spelled out as ASCII ranges, so the result does not depend on the process locale.
bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == ',';
}

}  // namespace

std::string encodeQueryValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // char may be signed; without the cast a byte above 0x7f could give a negative index. The
    // UTF-8 bytes C3 A9 become "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0x0f]);
    }
  }
  return out;
}

std::string hex(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    const auto b = static_cast<unsigned char>(byte);
    out.push_back(kLowerHex[b >> 4]);
    out.push_back(kLowerHex[b & 0x0f]);
  }
  return out;
}

std::string uri(const Contents& contents) {
  std::string hosts;
  for (const auto& address : contents.addresses) {
    if (!hosts.empty()) hosts += ',';
    hosts += address;
  }
  // The separator is added only after an address, so a host name alone gives no leading comma.
  if (!contents.networkHostName.empty()) {
    if (!hosts.empty()) hosts += ',';
    hosts += contents.networkHostName;
  }
  const std::pair<std::string_view, std::string> items[] = {
      {"v", "1"},
      {"id", hex(contents.hostId)},
      {"n", contents.hostName},
      {"p", std::to_string(contents.port)},
      {"a", hosts},
      {"c", contents.code},
  };
  std::string link = "tessaranth://pair?";
  bool first = true;
  for (const auto& [name, value] : items) {
    if (!first) link += '&';
    first = false;
    link += name;
    link += '=';
    link += encodeQueryValue(value);
  }
  return link;
}

std::string systemHostName() {
  std::array<char, 256> name{};
  // One byte less than the array is offered, so the last zero stays and ends the string even if
  // the name is cut short.
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

}  // namespace tessaranth::PairingLink
