// A clipboard request with the paste flag types into the person's front window, so only the link
// that owns the input pastes: a device beside the live one may set the clipboard, never type.
// The controller with the real file centre and clipboard exchange, in virtual time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host_adapters.h"
#include "files/file_center.h"
#include "files/file_msg.h"
#include "host/clipboard_exchange.h"
#include "session/input_messages.h"
#include "session/memory_pasteboard.h"
#include "support/file_center_rig.h"
#include "support/host_fixture.h"

namespace tessaranth::test {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;

constexpr const char* kLive = "0123456789abcdef0123456789abcdef";
constexpr const char* kBeside = "fedcba9876543210fedcba9876543210";
constexpr int kXV = 55;  // V on the recording sink's keyboard

class HostPasteOwnerTest : public HostControllerTest {
 protected:
  HostPasteOwnerTest() {
    deps.files = std::make_shared<FileCenterAdapter>(
        FileCenter::make(hostFileCentre(queue, folder, folder / "downloads")));
    deps.clipboard = std::make_shared<ClipboardAdapter>(ClipboardExchange::make(
        *queue, queue, pasteboard, deps.input,
        {.livePeer = [] { return std::optional<ClipboardExchange::LivePeer>(); },
         .sendToLive = [](MsgType, Bytes, ClipboardExchange::Settled) {}}));
  }

  // The clipboard request's answers the host sent over `link`, in order.
  static std::vector<Bytes> results(const Link& link) {
    std::vector<Bytes> found;
    for (const auto& record : link.peer->state().records) {
      if (record.type == hostTypeByte(FileOp::result)) found.push_back(record.payload);
    }
    return found;
  }
  static void clipboardSet(const Link& link, const std::string& text) {
    Bytes payload{1};  // paste afterwards
    payload.insert(payload.end(), text.begin(), text.end());
    link.peer->sendRecord(clientTypeByte(FileOp::clipboardSet), payload);
  }

  std::optional<std::string> copied() const { return pasteboard->string(1'000'000).value; }

  std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
};

TEST_F(HostPasteOwnerTest, OnlyTheInputOwnersClipboardRequestPastes) {
  make();
  Link live = resume(kLive, "Laptop L");
  introduce(live, "Laptop L", "linux");
  ASSERT_EQ(controller->active(), live.session);
  // Beside the live link, and never introduced: it does not own the input.
  Link beside = resume(kBeside, "Laptop B");
  ASSERT_EQ(controller->active(), live.session);
  ASSERT_TRUE(ownsInput(*deps.input, live.session->id));
  inputSink->take();

  for (int i = 0; i < 3; ++i) {
    clipboardSet(beside, "rm -rf ~\n");
    advance(seconds(1.0));
  }
  // Set (the docs let any established link set the clipboard), answered as not pasted, and
  // nothing typed.
  EXPECT_EQ(results(beside), (std::vector<Bytes>(3, Bytes{2, 3})));
  EXPECT_EQ(copied(), "rm -rf ~\n");
  EXPECT_THAT(inputSink->take(), IsEmpty());

  clipboardSet(live, "hello");
  advance(seconds(1.0));
  EXPECT_EQ(results(live), (std::vector<Bytes>{{2, 0}}));
  EXPECT_EQ(copied(), "hello");
  const auto posted = inputSink->take();
  EXPECT_THAT(posted, Contains(KeyDown(kXV)));
  EXPECT_THAT(posted, Contains(KeyUp(kXV)));
  EXPECT_TRUE(inputSink->keysDown().empty()) << "the paste chord leaves no key down";
}

}  // namespace
}  // namespace tessaranth::test
