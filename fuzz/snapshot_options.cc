// The snapshot command's arguments: any list of arguments (NUL-separated) gives options without
// harm; the size is the default or exactly the two numbers of the first "--size" value, and
// "--setup" and "--linked" win over "--state".

#include "diagnosticsui/snapshot_options.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/fuzz_check.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  const SnapshotOptions options = SnapshotOptions::parse(arguments);
  const auto has = [&](const char* flag) {
    return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
  };
  FUZZ_CHECK(options.all == has("--all"));
  if (has("--setup")) {
    FUZZ_CHECK(options.state == "setup");
  } else if (has("--linked")) {
    FUZZ_CHECK(options.state == "linked");
  }
  const auto sizeFlag = std::find(arguments.begin(), arguments.end(), "--size");
  std::vector<double> numbers;
  if (sizeFlag != arguments.end() && sizeFlag + 1 != arguments.end()) {
    numbers = SnapshotOptions::sizeNumbers(*(sizeFlag + 1));
  }
  if (numbers.size() == 2) {
    // Bit for bit, NaN included.
    const double given[2] = {options.size.width, options.size.height};
    FUZZ_CHECK(std::memcmp(given, numbers.data(), sizeof given) == 0);
  } else {
    FUZZ_CHECK(options.size.width == 600 && options.size.height == 0);
  }
  return 0;
}
