// The user's send and disconnect actions, against the recording file centre and test peers.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/host_controller.h"
#include "support/host_fixture.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kA = "0123456789abcdef0123456789abcdef";

using UserActions = HostControllerTest;

TEST_F(UserActions, SendFilesHandsTheListOverInOrderOnce) {
  make();
  resume(kA, "Ada");
  controller->sendFiles({"/tmp/b.txt", "/tmp/a.txt"});
  ASSERT_EQ(files->sent.size(), 1u);
  EXPECT_EQ(files->sent[0], (std::vector<std::filesystem::path>{"/tmp/b.txt", "/tmp/a.txt"}));
  EXPECT_EQ(controller->state().filesNote.get(), std::nullopt);

  controller->sendFiles({});
  EXPECT_EQ(files->sent.size(), 1u);
}

// The files are for the device the window names at the moment they are sent, or for no one yet
// while nothing is linked.
TEST_F(UserActions, SendFilesNamesTheLiveLinksDeviceOrNoOne) {
  make();
  controller->sendFiles({"/tmp/a.txt"});
  Link ada = resume(kA, "Ada");
  ASSERT_EQ(controller->active(), ada.session);
  controller->sendFiles({"/tmp/b.txt"});

  ASSERT_EQ(files->destinations.size(), 2u);
  EXPECT_FALSE(files->destinations[0].named);
  const FileDestination& to = files->destinations[1];
  EXPECT_TRUE(to.named);
  EXPECT_FALSE(to.deviceId.empty());
  EXPECT_EQ(to.deviceId, ada.session->snapshot().deviceId.value_or(""));
  ASSERT_TRUE(controller->state().link.get());
  EXPECT_EQ(to.name, controller->state().link.get()->name);
  EXPECT_EQ(to.link.lock(), ada.session);
}

// Two sends 5 s apart; what the published note holds at each moment after the first.
struct NoteCase {
  const char* label;
  std::optional<std::string> first;
  std::optional<std::string> second;
  // The note at 7.9 s, 8.1 s and 13.1 s after the first send.
  std::optional<std::string> at7_9, at8_1, at13_1;
};

void PrintTo(const NoteCase& c, std::ostream* out) { *out << c.label; }

class FilesNote : public HostControllerTest, public ::testing::WithParamInterface<NoteCase> {};

TEST_P(FilesNote, ClearedEightSecondsAfterItsOwnSend) {
  const NoteCase& c = GetParam();
  make();
  files->note = c.first;
  controller->sendFiles({"/tmp/one"});
  EXPECT_EQ(controller->state().filesNote.get(), c.first);
  advance(5s);
  files->note = c.second;
  controller->sendFiles({"/tmp/two"});
  EXPECT_EQ(controller->state().filesNote.get(), c.second);
  advance(2900ms);
  EXPECT_EQ(controller->state().filesNote.get(), c.at7_9);
  advance(200ms);
  EXPECT_EQ(controller->state().filesNote.get(), c.at8_1);
  advance(5s);
  EXPECT_EQ(controller->state().filesNote.get(), c.at13_1);
}

const std::string kOne = "Not sent: a (not a regular file)";
const std::string kTwo = "Not sent: b (larger than 4 GB)";

INSTANTIATE_TEST_SUITE_P(
    HostController, FilesNote,
    ::testing::Values(NoteCase{"different notes: the second stays its full time", kOne, kTwo, kTwo,
                               kTwo, std::nullopt},
                      NoteCase{"equal notes: the first timer clears it", kOne, kOne, kOne,
                               std::nullopt, std::nullopt},
                      NoteCase{"no second note: cleared at once", kOne, std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt}));

// The phone-share stop record, if the peer got one, and the goodbye it was told.
struct DisconnectCase {
  const char* label;
  const char* kind;  // the client kind the peer introduces itself with
  bool sharing;
  bool stopSent;
  const char* reason;
};

void PrintTo(const DisconnectCase& c, std::ostream* out) { *out << c.label; }

class Disconnect : public HostControllerTest,
                   public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(Disconnect, EndsTheLiveLinkWithItsReason) {
  const DisconnectCase& c = GetParam();
  make();
  Link link = resume(kA, "Ada");
  introduce(link, "Ada", c.kind);
  phone->isSharing = c.sharing;
  controller->disconnect();
  advance(1s);
  EXPECT_TRUE(isClosed(link));
  EXPECT_EQ(goodbye(link), c.reason);
  EXPECT_EQ(controller->active(), nullptr);

  std::optional<std::size_t> stopAt;
  std::optional<std::size_t> goodbyeAt;
  const auto records = link.peer->state().records;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].type == static_cast<std::uint8_t>(MsgType::phoneShare)) {
      EXPECT_EQ(records[i].payload, (Bytes{0x00, 0x03, 0x00, 0x00, 0x00}));
      stopAt = i;
    }
    if (records[i].type == static_cast<std::uint8_t>(MsgType::status) &&
        records[i].json().contains("bye")) {
      goodbyeAt = i;
    }
  }
  EXPECT_EQ(stopAt.has_value(), c.stopSent);
  ASSERT_TRUE(goodbyeAt);
  if (stopAt) {
    EXPECT_LT(*stopAt, *goodbyeAt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostController, Disconnect,
    ::testing::Values(DisconnectCase{"a sharing phone is told to stop first", "phone", true, true,
                                     "Disconnected from the computer"},
                      DisconnectCase{"a phone that does not share", "phone", false, false,
                                     "Disconnected from the computer"},
                      DisconnectCase{"a viewing computer hears the host's name", "linux", false,
                                     false, "Test Host disconnected"}));

TEST_F(UserActions, DisconnectWithoutALiveLinkDoesNothing) {
  make();
  Link link = pairByCode();  // a link that paired by code never becomes the live one
  ASSERT_EQ(controller->active(), nullptr);
  controller->disconnect();
  advance(1s);
  EXPECT_FALSE(isClosed(link));
}

}  // namespace
}  // namespace tessaranth::test
