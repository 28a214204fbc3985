#pragma once

#include <functional>
#include <string_view>

#include "selftest/self_test.h"

namespace tessaranth {

// What a group outside SelfTest prints besides its cases: report lines, which count for nothing,
// and the cases that cannot run on this system.
struct ReportLines {
  std::function<void(std::string_view line)> print;
  std::function<void(std::string_view label, std::string_view reason)> skip;

  // The runner's own output.
  static ReportLines of(SelfTest& test) {
    return {[&test](std::string_view line) { test.print(line); },
            [&test](std::string_view label, std::string_view reason) { test.skip(label, reason); }};
  }
};

}  // namespace tessaranth
