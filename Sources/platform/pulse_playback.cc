/*
 * Plays sound that the owner supplies on request, through a PulseAudio context and stream driven
 * by a threaded main loop. open() builds loop, context and stream in that order and sleeps on the
 * loop until each connection is ready, has failed or the time is up; state and timer callbacks
 * only wake it. After that the write callback does the work on the loop's thread. Everything hangs
 * on one Impl, whose destructor also cleans up after an open() that stopped halfway.
 */
#include "platform/pulse_playback.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <cstdint>

namespace tessaranth {

constexpr std::size_t kFrameBytes = 2 * sizeof(float);

struct PulsePlayback::Impl {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  Pull pull;
  // Set on the loop's thread and read by open(), both with the loop locked, so a plain bool is
  // enough.
  bool timedOut = false;
  // Tells the destructor whether a loop thread exists that must be locked out and stopped.
  bool started = false;

  ~Impl() {
    if (!loop) return;
    if (started) pa_threaded_mainloop_lock(loop);
    if (stream) {
      // Callbacks go first, so that disconnecting cannot call back into an Impl that is being
      // destroyed.
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (started) {
      pa_threaded_mainloop_unlock(loop);
      // Stopping waits for the loop's thread, which needs the lock to finish, so the lock must be
      // released before.
      pa_threaded_mainloop_stop(loop);
    }
    pa_threaded_mainloop_free(loop);
  }

  // The error of the context, as PulseAudio words it.
  std::string error() const {
    return pa_strerror(context ? pa_context_errno(context) : PA_ERR_INTERNAL);
  }
};

namespace {

struct Proplist {
  pa_proplist* list = pa_proplist_new();
  ~Proplist() { pa_proplist_free(list); }
};

void signalLoop(void* userdata) {
  auto* impl = static_cast<PulsePlayback::Impl*>(userdata);
  pa_threaded_mainloop_signal(impl->loop, 0);
}

void onContextState(pa_context*, void* userdata) { signalLoop(userdata); }
void onStreamState(pa_stream*, void* userdata) { signalLoop(userdata); }

void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* impl = static_cast<PulsePlayback::Impl*>(userdata);
  impl->timedOut = true;
  pa_threaded_mainloop_signal(impl->loop, 0);
}

// The server asks for `bytes`: the owner fills exactly that, in the server's own buffers.
void onWrite(pa_stream* stream, std::size_t bytes, void* userdata) {
  auto* impl = static_cast<PulsePlayback::Impl*>(userdata);
  // Whole frames of 8 bytes only: a request for 1003 bytes becomes 1000.
  bytes -= bytes % kFrameBytes;
  while (bytes > 0) {
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
    // The buffer offered may be smaller or larger than asked for. It is cut to whole frames and to
    // what is still owed; after a smaller one the loop asks again for the rest.
    size = std::min(size - size % kFrameBytes, bytes);
    if (size == 0) {
      // A buffer that was begun must be written or given back.
      pa_stream_cancel_write(stream);
      return;
    }
    impl->pull(static_cast<float*>(data), size / kFrameBytes);
    if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= size;
  }
}

}  // namespace

std::variant<std::unique_ptr<PulsePlayback>, std::string> PulsePlayback::open(
    int rate, const std::string& mediaName, Pull pull) {
  auto impl = std::make_unique<Impl>();
  impl->pull = std::move(pull);
  impl->loop = pa_threaded_mainloop_new();
  if (!impl->loop) return std::string(pa_strerror(PA_ERR_INTERNAL));
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(impl->loop);
  {
    Proplist props;
    pa_proplist_sets(props.list, PA_PROP_APPLICATION_NAME, "Vembarlow");
    impl->context = pa_context_new_with_proplist(api, "Vembarlow", props.list);
  }
  if (!impl->context) return std::string(pa_strerror(PA_ERR_INTERNAL));
  pa_context_set_state_callback(impl->context, onContextState, impl.get());

  // Locked before the thread starts, so that no callback runs until open() waits.
  pa_threaded_mainloop_lock(impl->loop);
  // Destroyed before `impl`, which is declared earlier: on a failed return the lock is free again
  // when Impl's destructor takes it.
  struct Unlock {
    pa_threaded_mainloop* loop;
    ~Unlock() { pa_threaded_mainloop_unlock(loop); }
  } unlock{impl->loop};
  if (pa_threaded_mainloop_start(impl->loop) < 0) return std::string(pa_strerror(PA_ERR_INTERNAL));
  impl->started = true;
  // A server that never answers must not hold the caller for good.
  pa_time_event* timer = pa_context_rttime_new(
      impl->context, pa_rtclock_now() + kConnectTimeoutMicros, onTimeout, impl.get());
  // Destroyed before the unlock guard, so the timer is freed while the loop is still locked and
  // cannot fire at an Impl that is going away.
  struct FreeTimer {
    pa_mainloop_api* api;
    pa_time_event* timer;
    ~FreeTimer() {
      if (timer) api->time_free(timer);
    }
  } freeTimer{api, timer};

  // Never start a server of our own: no server means no sound.
  if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return impl->error();
  while (true) {
    const pa_context_state_t state = pa_context_get_state(impl->context);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) return impl->error();
    if (impl->timedOut) return std::string(pa_strerror(PA_ERR_TIMEOUT));
    // Waiting gives up the lock so that callbacks can run, and takes it again before returning. A
    // wake-up may have any cause, hence the loop that reads the state anew.
    pa_threaded_mainloop_wait(impl->loop);
  }

  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  // A rate of 0 is no valid sample format, so creating the stream fails below.
  spec.rate = rate > 0 ? static_cast<std::uint32_t>(rate) : 0;
  spec.channels = 2;
  pa_channel_map map;
  pa_channel_map_init_stereo(&map);
  {
    Proplist props;
    pa_proplist_sets(props.list, PA_PROP_MEDIA_NAME, mediaName.c_str());
    impl->stream =
        pa_stream_new_with_proplist(impl->context, mediaName.c_str(), &spec, &map, props.list);
  }
  if (!impl->stream) return impl->error();
  pa_stream_set_state_callback(impl->stream, onStreamState, impl.get());
  // From here on a pull may come before open() has returned.
  pa_stream_set_write_callback(impl->stream, onWrite, impl.get());
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // At 48000 Hz, 20 ms are 960 frames or 7680 bytes, and the 5 ms of `minreq` are 1920 bytes.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kTargetMicros, &spec));
  attr.prebuf = 0;
  attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRequestMicros, &spec));
  attr.fragsize = static_cast<std::uint32_t>(-1);
  if (pa_stream_connect_playback(impl->stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                 nullptr) < 0)
    return impl->error();
  while (true) {
    const pa_stream_state_t state = pa_stream_get_state(impl->stream);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) return impl->error();
    // The same timer covers both waits, so the limit is for context and stream together.
    if (impl->timedOut) return std::string(pa_strerror(PA_ERR_TIMEOUT));
    pa_threaded_mainloop_wait(impl->loop);
  }
  return std::unique_ptr<PulsePlayback>(new PulsePlayback(std::move(impl)));
}

PulsePlayback::PulsePlayback(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulsePlayback::~PulsePlayback() = default;

}  // namespace tessaranth
