#include "session/undecided_input.h"

#include <iterator>
#include <utility>
#include <variant>

namespace tessaranth {

namespace {

bool isClipboardWrite(const InputMessage& message) {
  return std::holds_alternative<input::ClipboardText>(message) ||
         std::holds_alternative<input::ClipboardImage>(message);
}

}  // namespace

void UndecidedInput::hold(MsgType type, InputMessage message, std::shared_ptr<void> token) {
  if (!held_.empty()) {
    Held& last = held_.back();
    if (std::holds_alternative<input::MouseAbs>(message) &&
        (std::holds_alternative<input::MouseAbs>(last.message) ||
         std::holds_alternative<input::MouseRel>(last.message))) {
      // An absolute position makes whatever moved the pointer before it moot.
      last.type = type;
      last.message = std::move(message);
      return;
    }
    if (const auto* by = std::get_if<input::MouseRel>(&message)) {
      if (auto* sum = std::get_if<input::MouseRel>(&last.message)) {
        sum->dx += by->dx;
        sum->dy += by->dy;
        return;
      }
      // A relative move after an absolute one starts from where that one lands: it waits.
    }
    if (isClipboardWrite(message) && isClipboardWrite(last.message)) {
      last = Held{type, std::move(message), std::move(token)};
      return;
    }
  }
  held_.push_back(Held{type, std::move(message), std::move(token)});
}

std::vector<UndecidedInput::Held> UndecidedInput::take() {
  std::vector<Held> all(std::make_move_iterator(held_.begin()),
                        std::make_move_iterator(held_.end()));
  held_.clear();
  return all;
}

}  // namespace tessaranth
