#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/proc_folder.h"
#include "platform/proc_stat.h"
#include "platform/terminal_devices.h"
#include "stats/process_entry.h"
#include "wire/bytes.h"

namespace tessaranth {

// A snapshot of every process, indexed by pid and by parent, and the per-process readers that the
// agent detector asks about its few candidates: arguments, a terminal's last input and the working
// folder. It is where the detector walks from a terminal app down to the programs attached to its
// terminals and to the panes of terminal multiplexers.
//
// A table is an immutable value; the readers keep nothing between calls. Nothing here writes,
// logs or throws: a failure gives an empty table or an absent value, and a process that ended
// since the snapshot simply reads as absent. Any thread (the agent-context queue, the main thread
// for the diagnostic).
class ProcessTable {
 public:
  // A process's executable path and arguments.
  struct Arguments {
    std::string executable;
    std::vector<std::string> argv;
    bool operator==(const Arguments&) const = default;
  };

  // Later entries with the same pid replace earlier ones; `children` keeps list order.
  explicit ProcessTable(const std::vector<ProcessEntry>& entries = {});

  // All processes now, from /proc (or the fixture folder a test gives).
  static ProcessTable snapshot(const ProcFolder& proc = ProcFolder());
  // The entry of one stat line.
  static ProcessEntry entry(const ProcStat& stat);

  const std::unordered_map<std::int32_t, ProcessEntry>& byPid() const { return byPid_; }
  const std::unordered_map<std::int32_t, std::vector<std::int32_t>>& children() const {
    return children_;
  }

  // Every process below `pid`, breadth first, `pid` itself excluded. A pid met twice (a cycle in a
  // torn snapshot) is passed over with its subtree.
  std::vector<ProcessEntry> descendants(std::int32_t pid) const;
  // Every process below every running terminal-multiplexer server, servers in pid order.
  std::vector<ProcessEntry> multiplexerSessions() const;

  // The arguments of a macOS argument area (KERN_PROCARGS2: a 32-bit little-endian count, the
  // executable, NUL padding, the arguments, then the environment, which is ignored); at most 64
  // arguments. Absent under 5 bytes.
  static std::optional<Arguments> parseProcArgs(ByteView bytes);
  // A live process's executable (its "exe" link, else its first argument when the link cannot be
  // read, as for another user's process) and its first 64 arguments. Absent when neither can be
  // read. The arguments serve matching only: they are never logged or sent.
  static std::optional<Arguments> arguments(std::int32_t pid,
                                            const ProcFolder& proc = ProcFolder());
  // The name of a terminal device under /dev ("pts/3", "tty1").
  static std::optional<std::string> ttyName(std::int32_t tty,
                                            const TerminalDevices& devices = TerminalDevices());
  // When a terminal last took input, in seconds since 1970 (coarse: Linux moves a terminal's
  // access time at most every 8 seconds).
  static std::optional<double> lastInput(std::int32_t tty,
                                         const TerminalDevices& devices = TerminalDevices());
  // A process's working folder, an absolute path.
  static std::optional<std::string> workingDirectory(std::int32_t pid,
                                                     const ProcFolder& proc = ProcFolder());

 private:
  std::unordered_map<std::int32_t, ProcessEntry> byPid_;
  std::unordered_map<std::int32_t, std::vector<std::int32_t>> children_;
};

}  // namespace tessaranth
