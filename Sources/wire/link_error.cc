/*
 * Renders why a link failed as one text, passing library and relay wording through printable(),
 * with LinkError deferring to whichever cause it holds.
 */
#include "wire/link_error.h"

#include "wire/printable.h"

namespace tessaranth {

std::string NetworkError::describe() const {
  if (!message.empty()) return printable(message);
  // An error_code of zero tests false and gets the fixed text.
  if (code) return printable(code.message());
  return "network error";
}

std::string RelayClosed::describe() const {
  std::string text = "relay closed";
  if (code) text += " (" + std::to_string(*code) + ")";
  // The reason is the relay's own text.
  if (!reason.empty()) text += ": " + printable(reason);
  return text;
}

std::string LinkError::describe() const {
  return std::visit([](const auto& error) { return error.describe(); }, cause);
}

}  // namespace tessaranth
