/*
 * Builds the row ids of received files and the wording of transfer states for log lines.
 */
#include "files/file_item.h"

#include "wire/printable.h"

namespace tessaranth {

std::string FileItem::incomingId(std::uint32_t id, const std::string& device) {
  std::string made = "i" + std::to_string(id);
  if (!device.empty()) made += "@" + device;
  return made;
}

std::string_view caseName(FileItem::State::Case kind) {
  switch (kind) {
    case FileItem::State::Case::failed:
      return "failed";
    case FileItem::State::Case::waiting:
      return "waiting";
    case FileItem::State::Case::sending:
      return "sending";
    case FileItem::State::Case::saving:
      return "saving";
    case FileItem::State::Case::done:
      return "done";
    case FileItem::State::Case::cancelled:
      return "cancelled";
  }
  // Reached only by a value outside the enumeration. Without a default label, the compiler can
  // warn when a new case is missing above.
  return "waiting";
}

std::string describe(const FileItem::State& state) {
  // Text set on any other state is left out.
  if (state.kind == FileItem::State::Case::failed) {
    return "failed(" + quotedPrintable(state.text) + ")";
  }
  return std::string(caseName(state.kind));
}

}  // namespace tessaranth
