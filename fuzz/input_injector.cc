// Input records from a peer, as the injector receives them, into the recording sink: any
// sequence of keys, buttons, moves, scrolls, gestures and typed text is posted without harm, and
// after releaseAll nothing the peer pressed is still held down.

#include "session/input_injector.h"

#include <cstring>
#include <memory>
#include <string>

#include "session/input_backlog.h"
#include "session/scroll_smoother.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"

using namespace tessaranth;
using test::SinkEvent;

namespace {

float anyFloat(fuzz::FuzzInput& input) {
  const std::uint32_t bits = input.u32();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void apply(InputInjector& injector, InputBacklog& backlog, fuzz::FuzzInput& input) {
  const std::uint8_t op = input.u8();
  switch (op % 10) {
    case 0:
      injector.key(input.u16() % 256, input.u8() & 1, input.u32(), input.u8() & 1);
      break;
    case 1:
      injector.button(input.u8() % 8, input.u8() & 1, input.u8());
      break;
    case 2:
      injector.otherButton(input.u8(), input.u8() & 1, input.u8());
      break;
    case 3:
      injector.moveAbsolute(anyFloat(input), anyFloat(input));
      break;
    case 4:
      injector.moveRelative(anyFloat(input), anyFloat(input));
      break;
    case 5:
      injector.gesture(input.u8() % 5, input.u8() % 6, anyFloat(input));
      break;
    case 6:
      injector.typeCharacter(static_cast<char32_t>(input.u32() % 0x110000));
      break;
    case 7: {
      const ByteView text = input.bytes(input.u8() % 16);
      // A password goes through the backlog, a character a turn, as an unlock types it.
      backlog.typePassword(std::string(text.begin(), text.end()), nullptr, {});
      break;
    }
    case 8:
      injector.scrollSmoother().receive(anyFloat(input), anyFloat(input), input.u8() % 8,
                                        input.u8() % 4);
      break;
    default:
      injector.setExactShortcuts(input.u8() & 1);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto clock = std::make_shared<test::ManualClock>();
  auto queue = std::make_shared<test::ManualQueue>(clock, "tessaranth.input");
  auto sink = std::make_unique<test::RecordingEventSink>();
  test::RecordingEventSink& recorded = *sink;
  auto injector = InputInjector::make(queue, std::move(sink));
  auto backlog = InputBacklog::make(injector);

  fuzz::FuzzInput input(data, size);
  int steps = 0;
  while (!input.empty() && ++steps < 256) {
    queue->sync([&] { apply(*injector, *backlog, input); });
    // Scroll pacing and other timers run in virtual time.
    queue->advance(std::chrono::milliseconds(input.u8() % 64));
  }
  // As a link ends: what waits is dropped, then everything is let go of.
  backlog->drop();
  queue->sync([&] { injector->releaseAll(); });
  queue->advance(std::chrono::seconds(5));

  queue->sync([&] {
    FUZZ_CHECK(recorded.keysDown().empty());
    FUZZ_CHECK(recorded.buttonsDown().empty());
  });
  queue->sync([&] { injector.reset(); });
  queue->runUntilIdle();
  return 0;
}
