#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaranth {

// Texts a peer chose (names, models, reasons, messages) are cut where they are received, so that
// nothing downstream (a label measuring its text, a layout, a log line) ever works on more than
// these many bytes of UTF-8. Real names stay far below them.
// Names: phones, computers, devices, models, versions.
inline constexpr std::size_t kMaxPeerName = 128;
// Sentences: a phone's reason, a host's message or goodbye.
inline constexpr std::size_t kMaxPeerSentence = 1024;

// At most `limit` bytes of UTF-8 text, cut before a character that would cross the limit (never
// inside one). Ill-formed bytes pass as they are, one byte each.
std::string boundedText(std::string_view text, std::size_t limit);

// A peer's text as the program keeps it, made where it is received (a phone's state, a client's
// or host's introduction, a nearby computer's record, a host's message, a stored name): its
// direction marks, embeddings, overrides and isolates (U+200E, U+200F, U+061C, U+202A-U+202E,
// U+2066-U+2069) removed, so that placed inside a sentence of ours or a window title it can
// neither reorder the words around it nor read differently from what it holds, then cut to
// `limit` bytes as boundedText does. Ill-formed bytes pass as they are. The one helper for
// every name and message a peer chooses.
std::string peerText(std::string_view text, std::size_t limit);

}  // namespace tessaranth
