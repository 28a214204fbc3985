#pragma once

#include <string>
#include <string_view>

namespace tessaranth::PairingCode {

// The 32 symbols of a pairing code: Crockford's Base32 (digits, then the capitals without I, L,
// O and U), so that a code read aloud or typed is hard to get wrong.
inline constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kLength = 8;

// A new code of 8 symbols, each the alphabet entry at the low five bits of one secure random
// byte (256 is a multiple of 32, so every symbol is equally likely).
std::string generate();

// The canonical form of a typed code: full Unicode upper-casing, then per user-perceived
// character: "O" → "0", "I" and "L" → "1", "U" → "V", alphabet symbols kept, everything else
// (spaces, hyphens, accented letters, other scripts) dropped. The length is not checked.
std::string normalize(std::string_view typed);

}  // namespace tessaranth::PairingCode
