#include "wire/pairing_code.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <memory>

#include "wire/bytes.h"

namespace tessaranth::PairingCode {

static_assert(alphabet.size() == 32);

std::string generate() {
  const Bytes random = randomBytes(kLength);
  std::string code;
  code.reserve(kLength);
  for (std::uint8_t byte : random) code.push_back(alphabet[byte & 31]);
  return code;
}

namespace {

// The symbol a single upper-case character stands for, or 0 when it is not part of a code.
char symbolFor(UChar32 c) {
  switch (c) {
    case 'O':
      return '0';
    case 'I':
    case 'L':
      return '1';
    case 'U':
      return 'V';
    default:
      break;
  }
  if (c < 0x80 && alphabet.find(static_cast<char>(c)) != std::string_view::npos) {
    return static_cast<char>(c);
  }
  return 0;
}

}  // namespace

std::string normalize(std::string_view typed) {
  // Invalid UTF-8 becomes U+FFFD, which is then dropped like any other non-symbol.
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size())));
  // Full (not per-character) upper-casing in the root locale: "ß" becomes "SS", "ı" becomes "I".
  text.toUpper(icu::Locale::getRoot());

  // Compose canonically equivalent forms first, so that the Kelvin sign counts as "K" and an
  // "O" followed by a combining mark is one accented letter, not an "O" plus a mark.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString composed = nfc->normalize(text, status);
    if (U_SUCCESS(status)) text = composed;
  }

  std::string result;
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !characters) {
    // Without grapheme data, fall back to code points; only multi-code-point characters differ.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
      if (char symbol = symbolFor(text.char32At(i))) result.push_back(symbol);
    }
    return result;
  }
  characters->setText(text);
  int32_t start = characters->first();
  for (int32_t end = characters->next(); end != icu::BreakIterator::DONE;
       start = end, end = characters->next()) {
    // A user-perceived character counts only when it is a single code point.
    if (text.moveIndex32(start, 1) != end) continue;
    if (char symbol = symbolFor(text.char32At(start))) result.push_back(symbol);
  }
  return result;
}

}  // namespace tessaranth::PairingCode
