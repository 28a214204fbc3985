#include "wire/wire_error.h"

#include "wire/printable.h"

namespace tessaranth {

WireError::WireError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
  description_ = describe();
}

std::string WireError::describe() const {
  switch (kind_) {
    case Kind::truncated:
      return "truncated";
    case Kind::badMagic:
      return "badMagic";
    case Kind::badMessage:
      break;
  }
  // The text may quote what a peer sent.
  return "badMessage(\"" + printable(text_) + "\")";
}

}  // namespace tessaranth
