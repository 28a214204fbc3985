#pragma once

#include <string>
#include <vector>

#include "selftest/self_test.h"

namespace tessaranth::test {

// What a self-test group reported through its check callback, in order.
struct RecordedChecks {
  struct Case {
    bool ok;
    std::string label;
  };
  std::vector<Case> cases;

  Check check() {
    return [this](bool ok, const std::string& label) { cases.push_back({ok, label}); };
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> all;
    for (const Case& c : cases) all.push_back(c.label);
    return all;
  }
  std::vector<std::string> failed() const {
    std::vector<std::string> all;
    for (const Case& c : cases) {
      if (!c.ok) all.push_back(c.label);
    }
    return all;
  }
  // The outcome of the case with this label; false when there is none.
  bool passed(const std::string& label) const {
    for (const Case& c : cases) {
      if (c.label == label) return c.ok;
    }
    return false;
  }
};

}  // namespace tessaranth::test
