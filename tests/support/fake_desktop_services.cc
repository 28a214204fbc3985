/*
 * Starts a Python helper on the given bus and questions it over its pipes, one line out and one
 * line back.
 */
#include "support/fake_desktop_services.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace tessaranth::test {

namespace {
std::string script() {
  // The environment variable names the source tree; without it the script is looked for beside
  // this source file, as the compiler recorded its path.
  if (const char* source = std::getenv("TESSARANTH_SOURCE_DIR")) {
    return std::string(source) + "/tests/support/fake_desktop_services.py";
  }
  return (std::filesystem::path(__FILE__).parent_path() / "fake_desktop_services.py").string();
}
}  // namespace

FakeDesktopServices::FakeDesktopServices(const std::string& busAddress, const std::string& which) {
  // A failed spawn leaves process_ empty, so running() is false and each question answers nothing.
  if (auto process = ChildProcess::spawnReady({"/usr/bin/python3", script(), busAddress, which},
                                              "the fake desktop services")) {
    process_.emplace(std::move(*process));
  }
}

std::optional<int> FakeDesktopServices::ask(const std::string& line) {
  if (!process_ || !process_->writeLine(line)) return std::nullopt;
  auto answer = process_->readLine();
  if (!answer || !answer->starts_with("ok ")) return std::nullopt;
  // Skips the three characters of "ok ", so "ok 2" gives 2.
  return std::atoi(answer->c_str() + 3);
}

std::optional<int> FakeDesktopServices::inhibitors() { return ask("inhibitors"); }
std::optional<int> FakeDesktopServices::clientsGone() { return ask("clients-gone"); }

}  // namespace tessaranth::test
