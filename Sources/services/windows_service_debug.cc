// The `--windows` report of the windows service: one listing, one picture of every window that
// can be pictured, and an optional streaming phase, each measured in wall and processor time.
// Titles never appear in it, only their lengths.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

#include "services/windows_service.h"
#include "wire/log.h"

namespace tessaranth {

namespace {

// Runs a measuring pass through the service's own listing, capture and streaming code and prints
// the results as text. debugRun hops onto the service queue and asks for a list, debugListed
// prints it and queues the windows to picture, and from there each finished capture starts the
// next through debugCaptured. The last one prints the totals and either ends the report or starts
// the timed streaming phase. debugPass_ carries the phase: 1 while pictures are taken, 0 while
// streaming, 2 when done; the normal capture and stream scheduling runs only at 0.
constexpr std::int64_t kDebugWidth = 560;
constexpr Duration kEndDelay = std::chrono::milliseconds(300);
constexpr double kMaxStreamSeconds = 86400;

// The values pass through C varargs, so each must match its specifier exactly; hence the int casts
// at the callers. Output beyond 511 characters is cut off, not overflowed.
std::string format(const char* pattern, auto... values) {
  char line[512];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

std::string yesNo(bool value) { return value ? "yes" : "no"; }

// The streaming phase's subscriber: it has no peer, so what would be sent goes nowhere.
class NoPeer final : public ServiceLink {
 public:
  NoPeer() : ServiceLink("windows-report", "report", false) {}
  // sendPictures still builds each payload and counts it before calling this, so that work stays
  // in the measured time.
  void sendAsync(MsgType, Bytes) override {}
  FileLink::Pressure filePressure() const override { return {}; }
  void follow(DisplayId, double, double, double, double) override {}
  void follow(std::int32_t, Duration, Duration) override {}
};

}  // namespace

std::string WindowsService::debugFirstLine(bool accessibility, bool screenRecording, bool spaces,
                                           bool focus) {
  return "Accessibility " + yesNo(accessibility) + ", Screen Recording " + yesNo(screenRecording) +
         ", Spaces " + yesNo(spaces) + ", window focus " + yesNo(focus);
}

// The whole text must be one finite number above 0 and at most 86400: "90" gives 90, while "10s",
// "0", "nan" and "86401" give nothing.
std::optional<double> WindowsService::parseStreamSeconds(const char* value) {
  if (value == nullptr || *value == '\0') return std::nullopt;
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  if (end == value || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
      seconds > kMaxStreamSeconds) {
    return std::nullopt;
  }
  return seconds;
}

// User plus system time of the whole process, all threads together, so only differences between
// two calls are meaningful. Work done for it in other processes is not included.
double WindowsService::processorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
         double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
}

void WindowsService::debugRun(DebugReport report) {
  if (!report.cpu) report.cpu = &WindowsService::processorSeconds;
  queue_->async([self = shared_from_this(), report = std::move(report)]() mutable {
    self->debug_ = std::move(report);
    self->debugPass_ = 1;
    self->debugCpu_ = self->debug_.cpu();
    self->refreshList();
  });
}

void WindowsService::debugListed() {
  // Read before anything is formatted or encoded, so the figure covers the list refresh and not
  // this report.
  const double cpuMs = (debug_.cpu() - debugCpu_) * 1000;
  const Bytes payload = WindowsMsg::list(displays_, windows_);
  std::set<std::int32_t> pids;
  int elsewhere = 0;
  int minimized = 0;
  int hidden = 0;
  for (const auto& window : windows_) {
    pids.insert(window.pid);
    // Minimized and hidden are counted independently, so a window that is both adds to both and
    // the counts need not sum to the total.
    if (!window.onScreen && !window.minimized && !window.hidden) ++elsewhere;
    if (window.minimized) ++minimized;
    if (window.hidden) ++hidden;
  }
  debug_.print(format(
      "%d windows of %d apps (%d on other desktops, %d minimized, %d hidden), list %d bytes, "
      "read in %.0f ms (%.1f ms CPU)",
      int(windows_.size()), int(pids.size()), elsewhere, minimized, hidden, int(payload.size()),
      stats_.listMs, cpuMs));
  for (const auto& display : displays_) {
    std::string line = "  display " + std::to_string(display.id) + " " + display.name + " " +
                       std::to_string(display.width) + "x" + std::to_string(display.height) +
                       (display.main ? " main" : "") + ": ";
    bool first = true;
    for (const auto& space : display.spaces) {
      if (!first) line += ", ";
      first = false;
      line += space.fullscreen ? "full screen" : "desktop " + std::to_string(space.number);
      if (space.current) line += " (showing)";
    }
    debug_.print(line);
  }
  for (const auto& window : windows_) {
    std::string flags;
    const auto flag = [&flags](bool on, const char* name) {
      if (!on) return;
      flags += (flags.empty() ? "" : ", ") + std::string(name);
    };
    flag(window.focused, "focused");
    flag(window.onScreen, "on screen");
    flag(window.minimized, "minimized");
    flag(window.hidden, "hidden");
    // Applies exactly when on screen, minimized and hidden are all false, so the flags are never
    // empty.
    flag(!window.onScreen && !window.minimized && !window.hidden, "other desktop");
    debug_.print("  " + std::to_string(window.id) + " " + window.app + ": title " +
                 std::to_string(window.title.size()) + " chars, " +
                 std::to_string(std::int64_t(window.frame.width)) + "x" +
                 std::to_string(std::int64_t(window.frame.height)) + ", display " +
                 std::to_string(window.display) + ", space " + std::to_string(window.space) + ", " +
                 flags);
  }
  // Zeroed with a new processor baseline below, so the picture averages leave out the listing.
  stats_.captures = 0;
  stats_.captureMs = 0;
  stats_.encodes = 0;
  stats_.encodeMs = 0;
  debugCpu_ = debug_.cpu();
  debugQueue_.clear();
  if (capture_) {
    for (const auto& window : windows_) {
      if (handles_.count(window.id)) debugQueue_.push_back(window);
    }
  }
  // Without a capture no completion would arrive to carry the report on, so it has to end here,
  // and a requested streaming phase is skipped too.
  if (debugQueue_.empty()) {
    debug_.print("nothing to picture");
    debugPass_ = 2;
    debug_.end();
    return;
  }
  debugNext();
}

// Needs a non-empty queue. The window is copied out before the erase, and one capture runs at a
// time, outside the usual budget. The id goes into capturing_ because captured() removes it there.
void WindowsService::debugNext() {
  const WindowInfo window = debugQueue_.front();
  debugQueue_.erase(debugQueue_.begin());
  capturing_.insert(window.id);
  capture(window, kDebugWidth, false);
}

void WindowsService::debugCaptured(const WindowInfo& window, bool pictured) {
  // captured() reports every single capture here, including those of normal scheduling; outside
  // pass 1 they must not advance the report.
  if (debugPass_ != 1) return;
  const auto thumb = thumbs_.find(window.id);
  // A capture can succeed and still leave no stored picture, when compression failed or the window
  // left the list meanwhile, so both are checked.
  if (pictured && thumb != thumbs_.end()) {
    const auto bytes = static_cast<std::int64_t>(thumb->second.jpeg.size());
    debugBytes_ += bytes;
    debug_.print("  picture " + std::to_string(window.id) + " " + window.app + ": " +
                 std::to_string(thumb->second.width) + "x" + std::to_string(thumb->second.height) +
                 ", " + std::to_string(bytes / 1024) + " KB");
  } else {
    debug_.print("  picture " + std::to_string(window.id) + " " + window.app + ": none (no image)");
  }
  if (!debugQueue_.empty()) {
    debugNext();
    return;
  }
  const double cpuMs = (debug_.cpu() - debugCpu_) * 1000;
  // Failed captures count as well, and the floor of 1 keeps the divisions defined.
  const double n = double(std::max<std::int64_t>(stats_.captures, 1));
  debug_.print(
      format("%d pictures, %.1f ms each (wall), %d encoded (%.1f ms each); %.1f ms CPU here in all "
             "(%.2f ms a picture); %d KB of JPEG",
             int(stats_.captures), stats_.captureMs / n, int(stats_.encodes),
             stats_.encodes > 0 ? stats_.encodeMs / double(stats_.encodes) : 0.0, cpuMs, cpuMs / n,
             int(debugBytes_ / 1024)));
  if (!debug_.streamSeconds) {
    debugPass_ = 2;
    debug_.end();
    return;
  }
  debugStream(*debug_.streamSeconds);
}

void WindowsService::debugStream(double seconds) {
  // Must precede arrangeStreams, which returns at once in any other pass.
  debugPass_ = 0;
  stats_ = Stats{};
  stats_.since = now();
  // The member keeps the link alive; the subscriber's link has to be locked before each use, and
  // sendPictures skips one that is gone.
  debugLink_ = std::make_shared<NoPeer>();
  Subscriber subscriber;
  subscriber.link = debugLink_;
  subscriber.width = kDebugWidth;
  // arrangeStreams chooses grid streams only while there is a subscriber, and takes the picture
  // width from the widest one.
  subscribers_.emplace(debugLink_->id, std::move(subscriber));
  // Taken before the streams start, so their start-up cost is part of the result.
  const double startCpu = debug_.cpu();
  arrangeStreams();
  debug_.print("streaming " + std::to_string(streams_.size()) + " windows for " +
               std::to_string(std::int64_t(seconds)) + " s\u2026");
  const auto after = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
  // The weak reference lets the service go away during the wait; the timer then does nothing.
  queue_->after(after, [weak = weak_from_this(), seconds, startCpu] {
    auto self = weak.lock();
    if (!self) return;
    const double cpuMs = (self->debug_.cpu() - startCpu) * 1000;
    const Stats& stats = self->stats_;
    // Milliseconds per second divided by 10 is a percentage: 600 ms over 20 s is 30 ms a second,
    // or 3% of a core. Several busy threads can push it past 100.
    self->debug_.print(format(
        "%d streams: %d changed frames in %.0f s, %d encoded (%.1f ms each); %.1f ms CPU here "
        "(%.2f%% of a core)",
        int(stats.streams), int(stats.frames), seconds, int(stats.encodes),
        stats.encodes > 0 ? stats.encodeMs / double(stats.encodes) : 0.0, cpuMs,
        cpuMs / seconds / 10));
    // Once the tables are empty, late frames and stop notices no longer find their stream and are
    // ignored.
    for (auto* table : {&self->streams_, &self->peekStreams_}) {
      for (auto& [id, stream] : *table) stream->stop();
      table->clear();
    }
    self->subscribers_.clear();
    self->debugPass_ = 2;
    self->queue_->after(kEndDelay, [weak] {
      if (auto self = weak.lock()) self->debug_.end();
    });
  });
}

}  // namespace tessaranth
