/*
 * Writes and reads the one-line requests that pass from a second start to the running instance.
 * line() asks unsendable() first, so a link goes out only in a form that parse() reads back as the
 * same request. Both directions share isControl() and kMaxLine, so a change to either moves the
 * two together.
 */
#include "app/instance_request.h"

#include <algorithm>

namespace tessaranth {

namespace {

constexpr std::string_view kReopen = "reopen";
constexpr std::string_view kUrl = "url ";

bool isControl(char c) {
  // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20
  // without the cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::optional<std::string> InstanceRequest::line() const {
  if (kind == Kind::reopen) return std::string(kReopen) + '\n';
  if (unsendable()) return std::nullopt;
  return std::string(kUrl) + link + '\n';
}

std::optional<InstanceRequest::Unsendable> InstanceRequest::unsendable() const {
  if (kind == Kind::reopen) return std::nullopt;
  if (link.empty()) return Unsendable::empty;
  // A control character would end the line early or smuggle a second request into it.
  if (std::any_of(link.begin(), link.end(), isControl)) return Unsendable::controlCharacter;
  // The prefix takes 4 bytes and the newline 1, so a link of 4091 bytes fills the 4096 exactly and
  // one of 4092 is too long.
  if (kUrl.size() + link.size() + 1 > kMaxLine) return Unsendable::tooLong;
  return std::nullopt;
}

std::variant<InstanceRequest, InstanceRequest::Refusal> InstanceRequest::parse(
    std::string_view bytes) {
  if (bytes.size() > kMaxLine) return Refusal::tooLong;
  // One line: the newline ends the bytes, and the text before it is free of control characters
  // (a second newline among them).
  if (bytes.empty() || bytes.back() != '\n') return Refusal::notOneLine;
  const std::string_view text = bytes.substr(0, bytes.size() - 1);
  if (std::any_of(text.begin(), text.end(), isControl)) return Refusal::notOneLine;
  if (text == kReopen) return reopen();
  // The strict comparison lets "url " with no link fall through to unknown, so a parsed url
  // request never has an empty link.
  if (text.size() > kUrl.size() && text.substr(0, kUrl.size()) == kUrl) {
    return url(std::string(text.substr(kUrl.size())));
  }
  return Refusal::unknown;
}

std::string_view InstanceRequest::describe(Refusal refusal) {
  switch (refusal) {
    case Refusal::tooLong:
      return "instance: a request longer than 4 KiB was dropped";
    case Refusal::notOneLine:
      return "instance: a request that was not one line was dropped";
    case Refusal::unknown:
      return "instance: an unknown request was dropped";
  }
  return "instance: a request was dropped";
}

std::string_view InstanceRequest::describe(Unsendable reason) {
  switch (reason) {
    case Unsendable::empty:
      return "instance: an empty link was left out";
    case Unsendable::controlCharacter:
      return "instance: a link with control characters was left out";
    case Unsendable::tooLong:
      return "instance: a link too long for the running instance was left out";
  }
  return "instance: a link was left out";
}

}  // namespace tessaranth
