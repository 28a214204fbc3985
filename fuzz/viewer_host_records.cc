// What a viewed host sends a viewer session: any sequence of records of any type, delivered as
// the link delivers them, with the link going online and offline, the window leaving the key
// status and time passing in between. The input is a list of records: a type byte, a 16-bit
// big-endian length and that many bytes (fewer at the end); type 0xFF moves time on, 0xFE takes
// the link offline and online again, 0xFD applies the host's clipboard.
//
// Nothing crashes or hangs; the host's name stays at most 128 bytes; a kept cursor has a size
// within 256 points and a PNG; the clipboard never takes more than the clipboard rules allow.

extern "C" {
#include <libavutil/log.h>
}

#include <chrono>

#include "session/memory_pasteboard.h"
#include "support/file_center_rig.h"
#include "support/fuzz_check.h"
#include "support/scripted_session_link.h"
#include "viewer/host_records.h"
#include "viewer/viewer_session.h"
#include "wire/byte_reader.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;

  test::FileCenterRig files;
  auto video = std::make_shared<test::ManualQueue>(files.clock, "tessaranth.viewer.video");
  auto link = std::make_shared<test::ScriptedSessionLink>();
  auto pasteboard = std::make_shared<MemoryPasteboard>();
  ViewerHost host;
  host.id = "0123456789abcdef0123456789abcdef";
  host.name = "Fuzz";
  ViewerSession::Dependencies deps;
  deps.main = files.main;
  deps.link = link;
  deps.video = RemoteVideo::make(files.main, video, VideoDecoding::system(),
                                 [] { return std::uint64_t{5'000'000'000}; });
  deps.audio = RemoteAudio::make(files.main, host.name, true);
  deps.files = files.center;
  deps.pasteboard = pasteboard;
  auto session = ViewerSession::make(host, std::move(deps));
  session->start();
  link->goOnline();

  auto run = [&] {
    while (files.main->runUntilIdle() + files.queue->runUntilIdle() + video->runUntilIdle() > 0) {
    }
  };
  ByteReader reader(ByteView(data, size));
  while (reader.remaining() >= 3) {
    const std::uint8_t type = reader.u8();
    // The length first: in one call's arguments the order of the two reads is unspecified.
    const std::size_t announced = reader.u16();
    const std::size_t length = std::min(announced, reader.remaining());
    const ByteView payload = reader.bytes(length);
    if (type == 0xFF) {
      files.advance(std::chrono::milliseconds(payload.empty() ? 1000 : payload[0] * 100));
    } else if (type == 0xFE) {
      link->goOffline();
      link->goOnline(!payload.empty() && (payload[0] & 1));
    } else if (type == 0xFD) {
      session->applyHostClipboard();
      if (auto text = pasteboard->string()) FUZZ_CHECK(text->size() <= ClipboardContent::kMaxText);
      if (auto png = pasteboard->data(ClipboardContent::kPNGType)) {
        FUZZ_CHECK(png->size() <= ClipboardContent::kMaxPNG);
      }
    } else {
      link->deliver(type, Bytes(payload.begin(), payload.end()));
    }
    run();
    FUZZ_CHECK(session->name->size() <= HostRecords::kMaxNameBytes);
    if (const auto& cursor = session->cursor.get()) {
      FUZZ_CHECK(cursor->width > 0 && cursor->width <= HostRecords::kMaxCursorSide);
      FUZZ_CHECK(cursor->height > 0 && cursor->height <= HostRecords::kMaxCursorSide);
      FUZZ_CHECK(ClipboardContent::isPNG(cursor->png));
    }
  }
  session->stop();
  session.reset();
  run();
  return 0;
}
