// A partial download's stored record and name, as the file centre reads them when an offer comes
// again: the record is any bytes (someone may have written into the folder); the device id in a
// name is whatever a peer chose. Nothing crashes or throws; a record matches only the one name
// and size it was checked against, and a record we write matches its own offer; a partial file's
// name is one short component of hex digits, "-", hex digits and ".part".

#include <string>
#include <string_view>

#include "files/partial_file.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"

using namespace tessaranth;

namespace {

bool isNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  const std::uint64_t offered = static_cast<std::uint64_t>(input.u32()) << 1 | input.u8() % 2;
  const std::uint8_t nameLength = input.u8();
  const ByteView nameBytes = input.bytes(nameLength % 64);
  const std::string name(nameBytes.begin(), nameBytes.end());
  const ByteView record = input.rest();

  if (PartialFile::matches(record, name, offered)) {
    FUZZ_CHECK(!PartialFile::matches(record, name + "x", offered));
    FUZZ_CHECK(!PartialFile::matches(record, name, offered + 1));
  }
  const Bytes ours = PartialFile::record(name, offered, "x/y", WallTime{});
  // A name that is not valid UTF-8 cannot be written as JSON ("{}"); ours are always sanitised.
  if (ours != bytesOf("{}")) FUZZ_CHECK(PartialFile::matches(ours, name, offered));

  const std::string_view device(reinterpret_cast<const char*>(record.data()),
                                std::min<std::size_t>(record.size(), 40));
  const std::string part = PartialFile::name(device, static_cast<std::uint32_t>(offered));
  FUZZ_CHECK(part.size() <= 12 + 1 + 8 + 5);
  FUZZ_CHECK(part.size() >= 5 && part.substr(part.size() - 5) == ".part");
  const std::size_t dash = part.find('-');
  FUZZ_CHECK(dash != std::string::npos && dash <= 12);
  for (std::size_t i = 0; i + 5 < part.size(); ++i) {
    if (i != dash) FUZZ_CHECK(isNameChar(part[i]));
  }
  return 0;
}
