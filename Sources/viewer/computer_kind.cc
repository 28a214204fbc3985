/*
 * Turns a ComputerKind into its wire text and back; a new kind needs a line in both functions, or
 * it won't survive the round trip.
 */
#include "viewer/computer_kind.h"

namespace tessaranth {

std::string_view rawValue(ComputerKind kind) {
  switch (kind) {
    case ComputerKind::mac:
      return "mac";
    case ComputerKind::linux:
      return "linux";
  }
  return "mac";
}

std::optional<ComputerKind> computerKindFrom(std::string_view raw) {
  if (raw == "mac") return ComputerKind::mac;
  if (raw == "linux") return ComputerKind::linux;
  return std::nullopt;
}

}  // namespace tessaranth
