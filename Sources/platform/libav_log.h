#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/line_pace.h"

namespace tessaranth {

// libavcodec's own messages, taken from standard error into the program's log. A peer's bad
// stream makes the decoders talk a lot (hundreds of lines for one burst of bad parameter sets),
// so each source's lines are paced: a few pass, the rest of a burst is held and counted, and the
// next line that passes says how many were held. A line names its source by the prefix its
// owner gave the decoder ("phone: ", "viewer: Studio: "); lines of a context nobody named go
// under "libav: ". The text itself is libav's: the sink makes it fit for a log line.
//
// libav has one log callback per process, so routing is set once, by the program's entry, and
// the names live in one table behind a mutex. Any thread (the decoders' slice threads log too).
namespace LibavLog {

// Where routed lines go: the source's prefix, libav's text (one line, without its line feed)
// and whether libav counts it as a warning or worse (the rest is detail for a debug line).
using Sink =
    std::function<void(const std::string& prefix, const std::string& text, bool important)>;

// Installs libav's log callback and the sink. Later calls replace the sink; an empty one gives
// libav back its own callback (standard error).
void route(Sink sink);

// Names the lines of one libav object (a codec or filter context) while this lives.
class Source {
 public:
  Source() = default;
  Source(const void* context, std::string prefix);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

 private:
  const void* context_ = nullptr;
};

// The pacing of one source: the program's line pace.
using Pace = LinePace;

}  // namespace LibavLog

}  // namespace tessaranth
