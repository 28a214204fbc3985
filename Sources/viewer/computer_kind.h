#pragma once

#include <optional>
#include <string_view>

namespace tessaranth {

// The kind of computer that views this one, as its client information names it and the pairing
// store keeps it. Raw values are the wire texts.
enum class ComputerKind { mac, linux };

std::string_view rawValue(ComputerKind kind);
// Nothing for any text other than "mac" and "linux" (case matters).
std::optional<ComputerKind> computerKindFrom(std::string_view raw);

}  // namespace tessaranth
