// What a peer sends the session about input: a run of input records (type byte 0x50 + n % 13,
// u16 length, payload) read and applied as the record dispatch does, to the injector with the
// recording sink; the same bytes as a clipboard image (TIFF to convert, PNG to check) and as a
// stored symbolic-hot-key dictionary. Nothing crashes; short records fail as truncated; texts
// are bounded; after releaseAll nothing the peer pressed is still held down.

#include <memory>
#include <string>

#include "session/clipboard_content.h"
#include "session/host_services.h"
#include "session/input_backlog.h"
#include "session/input_injector.h"
#include "session/input_messages.h"
#include "session/system_shortcut.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"
#include "wire/json.h"
#include "wire/wire_error.h"

using namespace tessaranth;
using test::SinkEvent;

namespace {

// The host's desktop operations are only counted; the store and injector are never asked for.
class CountingHost final : public HostServices {
 public:
  int calls = 0;
  PairingStore& store() override { fuzz::fail("store() is not used by input", __FILE__, __LINE__); }
  InputInjector& input() override {
    fuzz::fail("input() is not used by input", __FILE__, __LINE__);
  }
  std::string hostName() const override { return "Fuzz Host"; }
  std::string version() const override { return "0"; }
  std::optional<JsonValue> relayInfo() const override { return std::nullopt; }
  void wakeDisplay() override { ++calls; }
  void setClipboard(std::string text) override {
    FUZZ_CHECK(text.size() <= 3 * kMaxInputText);
    ++calls;
  }
  void setClipboardImage(Bytes) override { ++calls; }
  void paste(std::string text, bool, PasteTicket) override {
    FUZZ_CHECK(text.size() <= 3 * kMaxInputText);
    ++calls;
  }
};

void checkParsed(const InputMessage& message, std::size_t payloadSize) {
  if (const auto* m = std::get_if<input::Text>(&message)) {
    FUZZ_CHECK(payloadSize <= kMaxInputText);
    FUZZ_CHECK(m->text.size() <= 3 * payloadSize);
  } else if (const auto* p = std::get_if<input::Paste>(&message)) {
    FUZZ_CHECK(p->text.size() <= 3 * kMaxInputText);
  } else if (const auto* u = std::get_if<input::Unlock>(&message)) {
    FUZZ_CHECK(payloadSize <= kMaxUnlockText);
    FUZZ_CHECK(u->password.size() <= 3 * payloadSize);
  }
}

void records(fuzz::FuzzInput& input) {
  auto clock = std::make_shared<test::ManualClock>();
  auto queue = std::make_shared<test::ManualQueue>(clock, "tessaranth.input");
  auto sink = std::make_unique<test::RecordingEventSink>();
  test::RecordingEventSink& recorded = *sink;
  std::shared_ptr<InputInjector> injector = InputInjector::make(queue, std::move(sink));
  const std::string session = "fuzz";
  injector->setOwner(session);

  CountingHost host;
  const bool locked = input.u8() & 1;
  InputContext context{injector,
                       &host,
                       queue,
                       session,
                       "fuzz-peer",
                       [locked] { return locked; },
                       [] { return true; },
                       [](JsonValue) {},
                       nullptr,
                       InputBacklog::make(injector)};

  int steps = 0;
  while (!input.empty() && ++steps < 128) {
    const auto type =
        static_cast<MsgType>(static_cast<std::uint8_t>(MsgType::mouseAbs) + input.u8() % 13);
    FUZZ_CHECK(isInputMessage(type));
    const std::uint16_t length = input.u16();
    const ByteView payload = input.bytes(length);
    try {
      const InputMessage message = parseInputMessage(type, payload);
      checkParsed(message, payload.size());
      queue->sync([&] { applyInputMessage(message, context); });
    } catch (const WireError& error) {
      FUZZ_CHECK(error.kind() == WireError::Kind::truncated);
    }
    // Unlock delays, scroll pacing and key timers run in virtual time.
    queue->advance(std::chrono::milliseconds(input.u8() * 16));
  }
  queue->advance(std::chrono::seconds(5));
  queue->sync([&] { injector->releaseAll(); });
  queue->advance(std::chrono::seconds(5));

  queue->sync([&] {
    FUZZ_CHECK(recorded.keysDown().empty());
    FUZZ_CHECK(recorded.buttonsDown().empty());
  });
  queue->sync([&] { injector.reset(); });
  queue->runUntilIdle();
}

void image(ByteView bytes) {
  if (const auto png = ClipboardContent::pngFromTIFF(bytes)) {
    FUZZ_CHECK(ClipboardContent::isPNG(*png));
    FUZZ_CHECK(ClipboardContent::decodesAsPNG(*png));
  }
  ClipboardContent::decodesAsPNG(bytes);
}

void hotKeys(ByteView bytes) {
  const std::optional<JsonValue> json = parseJson(bytes);
  for (int raw : {32, 33, 79, 81}) {
    const auto shortcut = SystemShortcut::from(raw);
    FUZZ_CHECK(shortcut.has_value());
    // Only an explicit false turns a shortcut off; a missing entry keeps the default.
    const auto setting = shortcut->setting(json);
    if (std::holds_alternative<SystemShortcut::Off>(setting)) FUZZ_CHECK(json.has_value());
    FUZZ_CHECK(shortcut->setting(std::nullopt) == shortcut->current());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  switch (input.u8() % 3) {
    case 0:
      records(input);
      break;
    case 1:
      image(input.rest());
      break;
    default:
      hotKeys(input.rest());
      break;
  }
  return 0;
}
