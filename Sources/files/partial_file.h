#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "wire/bytes.h"

namespace tessaranth {

// A file being received lies in the support folder's "Incoming" as "<device>-<id hex>.part", with
// a small JSON record beside it ("….part.json") that says which offer it belongs to, so that the
// same device offering the same id again (after a lost link or a restart) resumes it.
namespace PartialFile {

// "A1B2C3D4E5F6-ff.part": the first 12 characters of a device id made of hexadecimal digits
// (either case; a shorter one whole), else the first 12 hex digits of the id's SHA-256, so raw
// peer text never reaches a path; then the offer id in lower-case hex without leading zeros.
std::string name(std::string_view deviceId, std::uint32_t offerId);
// The record's file name beside a partial file.
std::string recordName(std::string_view partName);

// The record: {"name":…,"size":…,"mime":…,"created":<seconds since 1970>}.
Bytes record(const std::string& name, std::uint64_t size, const std::string& mime,
             WallTime created);

// Whether a stored record (outside input: it may be anything) belongs to an offer of this
// sanitised name and size: a JSON object whose "name" is that string and whose "size" is a
// number equal to the size. Never throws.
bool matches(ByteView record, std::string_view name, std::uint64_t size);

}  // namespace PartialFile

}  // namespace tessaranth
