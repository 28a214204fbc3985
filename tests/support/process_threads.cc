#include "support/process_threads.h"

#include <filesystem>
#include <fstream>

namespace tessaranth::test {

int threadsNamed(pid_t pid, const std::string& name) {
  const std::filesystem::path tasks =
      pid == 0 ? std::filesystem::path("/proc/self/task")
               : std::filesystem::path("/proc/" + std::to_string(pid) + "/task");
  int count = 0;
  std::error_code error;  // a thread that ends while it is read is simply not counted
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace tessaranth::test
