#pragma once

#include <vector>

namespace tessaranth {

// What this process does with a signal now. A program started with a termination signal ignored
// (a shell starts its background jobs with SIGINT ignored) was asked not to end by it: the code
// that ends cleanly on signals takes only those that were not ignored, and leaves the others
// ignored, in this process and in the helpers it starts.
class SignalDisposition {
 public:
  SignalDisposition() = delete;

  static bool ignored(int signal);
  // `signals` without the ignored ones, in their order.
  static std::vector<int> notIgnored(const std::vector<int>& signals);
};

}  // namespace tessaranth
