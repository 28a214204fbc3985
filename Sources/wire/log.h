#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessaranth::Log {

// The one logging facility. Lines go to the system log and, when TESSARANTH_VERBOSE is present in
// the environment (also when empty), to standard error as "[host] <message>\n" in one write, so
// concurrent lines never interleave. Callable from any thread; logging never fails towards its
// caller. Lines begin with the lower-case area that logs them ("session ", "relay: ", ...). Text a
// peer chose goes through printable() (wire/printable.h) before it is put into a line. The system
// log is the journal, each line with SYSLOG_IDENTIFIER "tessaranth" and the fields SUBSYSTEM
// "com.ostravaneworks.tessaranth" and CATEGORY "host"; where no journal runs, syslog (identity
// "tessaranth", facility user) takes the line instead.

// The longest line this program writes, in bytes. Text from outside enters a line bounded
// (printable() keeps at most 256 bytes of it, a crash report 4,000), so no line grows with what
// a peer sends; the fuzz targets fail any longer line.
inline constexpr std::size_t kLineMax = 4096;

// TESSARANTH_VERBOSE, read once per process on first use.
bool verbose();

// Always logged (info level).
void info(std::string_view message);
// Logged only when verbose (debug level).
void debug(std::string_view message);

// Builds the message only when verbose: Log::debug([&] { return "relay: " + expensive(); });
template <typename Build>
requires std::invocable<Build&> &&
    std::convertible_to<std::invoke_result_t<Build&>, std::string_view>
void debug(Build&& build) {
  if (verbose()) debug(std::string_view(std::invoke(build)));
}

// The pure pieces underneath, for tests.
// Whether a value of TESSARANTH_VERBOSE (nullptr when absent) switches verbose logging on.
bool verboseFrom(const char* value);
// The standard-error line for a message: "[host] " + message + "\n". The message is kept as is.
std::string stderrLine(std::string_view message);
// The journal fields of a line ("NAME=value" each), for a syslog priority (LOG_INFO, LOG_DEBUG).
std::vector<std::string> journalFields(int priority, std::string_view message);

}  // namespace tessaranth::Log
