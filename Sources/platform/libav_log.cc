#include "platform/libav_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

#include "base/never_destroyed.h"

namespace tessaranth::LibavLog {

namespace {

// libav's callback is one per process, so what it needs is too.
struct Router {
  std::mutex mutex;
  Sink sink;
  std::map<const void*, std::string> names;
  std::map<std::string, Pace> paces;
};

// Never destroyed: a decoder that a queue closes while the process exits unregisters its name
// here, and libav's own threads may still log.
Router& router() {
  static NeverDestroyed<Router> instance;
  return instance.get();
}

const AVClass* classOf(void* context) {
  return context ? *static_cast<const AVClass* const*>(context) : nullptr;
}

// The prefix of a context, or of the context it logs for (a filter's coded-stream reader logs
// under the filter, a slice thread under its codec context). Under the router's lock.
std::string prefixOf(Router& route, void* context) {
  for (int hops = 0; context && hops < 3; ++hops) {
    if (auto it = route.names.find(context); it != route.names.end()) return it->second;
    const AVClass* kind = classOf(context);
    if (!kind || kind->parent_log_context_offset <= 0) break;
    context = *reinterpret_cast<void**>(static_cast<std::uint8_t*>(context) +
                                        kind->parent_log_context_offset);
  }
  return {};
}

void routed(void* context, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level()) return;
  char buffer[1024];
  va_list copy;
  va_copy(copy, arguments);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, copy);
  va_end(copy);
  if (written <= 0) return;
  std::string text(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return;
  const AVClass* kind = classOf(context);
  if (kind && kind->item_name) {
    if (const char* item = kind->item_name(context); item && *item) text = item + (": " + text);
  }

  Router& route = router();
  Sink sink;
  std::string prefix;
  {
    std::lock_guard lock(route.mutex);
    if (!route.sink) return;
    prefix = prefixOf(route, context);
    text = route.paces[prefix].pass(std::move(text), std::chrono::steady_clock::now());
    if (text.empty()) return;
    sink = route.sink;
  }
  sink(prefix, text, level <= AV_LOG_WARNING);
}

}  // namespace

void route(Sink sink) {
  Router& route = router();
  std::lock_guard lock(route.mutex);
  route.sink = std::move(sink);
  av_log_set_callback(route.sink ? routed : av_log_default_callback);
}

Source::Source(const void* context, std::string prefix) {
  if (!context || prefix.empty()) return;
  Router& route = router();
  std::lock_guard lock(route.mutex);
  route.names[context] = std::move(prefix);
  context_ = context;
}

Source::~Source() {
  if (!context_) return;
  Router& route = router();
  std::lock_guard lock(route.mutex);
  route.names.erase(context_);
}

}  // namespace tessaranth::LibavLog
