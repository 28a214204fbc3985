#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "wire/bytes.h"

// How the stored JSON files (pairing.json, viewer.json) write bytes and dates, so that files
// written by earlier versions of the product read back unchanged.
namespace tessaranth::StoredEncoding {

// Standard Base64 with padding ("+" and "/", no line breaks).
std::string base64(ByteView bytes);
// Strict: only the standard alphabet, length a multiple of 4, at most two "=" at the end.
// Anything else (whitespace included, or non-zero bits before the padding, as in "AB==") gives
// nothing, so a stored value has exactly one spelling.
std::optional<Bytes> fromBase64(std::string_view text);

// Dates are seconds, with fraction, since 2001-01-01 00:00:00 UTC. Stored dates keep microsecond
// precision, so a date rounded with storedPrecision() reads back exactly as it was written.
// Dates beyond the range below are clamped to it here too, so they read back as written.
double referenceSeconds(WallTime date);
// Out-of-range values (beyond about ±250 years of 2001) are clamped; NaN reads as 2001-01-01.
WallTime dateFromReferenceSeconds(double seconds);
WallTime storedPrecision(WallTime date);

}  // namespace tessaranth::StoredEncoding
