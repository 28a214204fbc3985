#include "files/file_item.h"

#include "wire/printable.h"

namespace tessaranth {

std::string describe(const FileItem::State& state) {
  switch (state.kind) {
    case FileItem::State::Case::failed:
      return "failed(" + quotedPrintable(state.text) + ")";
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
  return "waiting";
}

}  // namespace tessaranth
