// What the process reader takes from /proc and /sys, all chosen by whoever names a process or
// passes it arguments: stat lines, cmdline bytes, uevent files, and the argument areas of the
// process table. Nothing crashes, every string that leaves the table is UTF-8, and the limits hold.

#include "platform/proc_stat.h"

#include <cstdint>
#include <string_view>

#include "platform/proc_folder.h"
#include "platform/terminal_devices.h"
#include "stats/process_table.h"
#include "support/fuzz_check.h"
#include "wire/utf8.h"

using namespace tessaranth;

namespace {

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    const auto length = utf8::sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto stat = parseProcStat(text)) {
    FUZZ_CHECK(stat->pid > 0);
    FUZZ_CHECK(stat->comm.size() < size);
    FUZZ_CHECK(parseProcStat(text) == stat);
    const auto entry = ProcessTable::entry(*stat);
    FUZZ_CHECK(isUtf8(entry.name));
    FUZZ_CHECK(entry.name.size() <= 15 * 3);
    FUZZ_CHECK(entry.tty.has_value() == (stat->ttyNr != 0));
  }

  const auto arguments = splitCommandLine(text);
  FUZZ_CHECK(arguments.size() <= ProcFolder::kMaxArguments);
  std::size_t total = 0;
  for (const auto& argument : arguments) {
    FUZZ_CHECK(argument.find('\0') == std::string::npos);
    total += argument.size();
  }
  FUZZ_CHECK(total <= size);

  if (const auto name = devNameFromUevent(text)) {
    FUZZ_CHECK(!name->empty() && name->front() != '/');
    FUZZ_CHECK(name->find('\n') == std::string::npos);
    FUZZ_CHECK(name->find('\0') == std::string::npos);
  }

  const auto area = ProcessTable::parseProcArgs(ByteView(data, size));
  FUZZ_CHECK(area.has_value() == (size >= 5));
  if (area) {
    FUZZ_CHECK(area->argv.size() <= 64);
    FUZZ_CHECK(isUtf8(area->executable));
    for (const auto& argument : area->argv) FUZZ_CHECK(isUtf8(argument));
  }

  // A terminal number: pseudo-terminals are named without a file; others miss in an empty /sys.
  if (size >= 4) {
    const auto ttyNr = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(data[0]) << 24 | static_cast<std::uint32_t>(data[1]) << 16 |
        static_cast<std::uint32_t>(data[2]) << 8 | data[3]);
    const TerminalDevices devices("/nonexistent/sys", "/nonexistent/dev");
    if (const auto name = devices.name(ttyNr)) FUZZ_CHECK(name->starts_with("pts/"));
  }
  return 0;
}
