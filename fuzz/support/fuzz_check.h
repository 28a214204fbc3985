#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The entry point of every target: libFuzzer's engine calls it in `make fuzz`, our replay main
// calls it over the seed and regression inputs in `make test`.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace tessaranth::fuzz {

// A broken invariant: prints where and why, then aborts, which both libFuzzer and the replay
// runner report as a failure with the input that caused it.
[[noreturn]] void fail(const char* what, const char* file, int line);

// Whether `text` could go into a log line: no C0 control, DEL or C1 control (as a code point).
bool isLogSafe(std::string_view text);

}  // namespace tessaranth::fuzz

// An invariant of a target, checked in every build (not an assert: fuzz builds may be NDEBUG).
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::tessaranth::fuzz::fail(#condition, __FILE__, __LINE__))
