/*
 * Looks flags up by a linear search for an exact match and returns copies, so a result stays valid
 * after the object is gone.
 */
#include "app/entry_arguments.h"

#include <algorithm>

namespace tessaranth {

std::optional<std::size_t> EntryArguments::indexOf(std::string_view flag) const {
  auto it = std::find(elements_.begin(), elements_.end(), flag);
  if (it == elements_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - elements_.begin());
}

std::optional<std::string> EntryArguments::argument(std::string_view flag,
                                                    std::size_t offset) const {
  auto index = indexOf(flag);
  // With the elements app, --x, 5 and the flag --x, offset 1 gives 1 + 1 = 2, below the size 3, so
  // 5 is returned; offset 2 gives 3 and nothing.
  if (!index || *index + offset >= elements_.size()) return std::nullopt;
  return elements_[*index + offset];
}

std::vector<std::string> EntryArguments::rest(std::string_view flag) const {
  auto index = indexOf(flag);
  if (!index) return {};
  return std::vector<std::string>(elements_.begin() + static_cast<std::ptrdiff_t>(*index) + 1,
                                  elements_.end());
}

std::optional<std::string> EntryArguments::pairingLink() const {
  // The search below starts at begin() + 1, which does not exist in an empty vector.
  if (elements_.empty()) return std::nullopt;
  auto it = std::find_if(elements_.begin() + 1, elements_.end(),
                         [](const std::string& element) { return isPairingLink(element); });
  if (it == elements_.end()) return std::nullopt;
  return *it;
}

}  // namespace tessaranth
