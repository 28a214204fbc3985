/*
 * Checks how datagrams fed one after another are gathered into the answer to one request. Small
 * builders make data, done and error messages, and each table row feeds some of them to a fresh
 * NetlinkAnswer and compares its state, its error and the bodies it kept. The sequence number ties
 * a message to its request, so messages with another number must have no effect.
 */
#include "platform/netlink_answer.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>

#include <cerrno>
#include <vector>

#include "support/netlink_builder.h"

namespace tessaranth::test {
namespace {

constexpr std::uint32_t kSequence = 9;
// Types below 0x10 are netlink's control messages, so a data message needs a higher one.
constexpr std::uint16_t kFamily = 0x1c;

// The body is a single attribute, 4 bytes of header and 4 of value, which gives the size of 8 in
// the table.
Datagram data(std::uint16_t flags, std::uint32_t value, std::uint32_t sequence = kSequence) {
  return NetlinkBuilder(kFamily, flags, sequence).u32(1, value).build();
}
Datagram done(std::uint32_t sequence = kSequence) {
  return NetlinkBuilder(NLMSG_DONE, NLM_F_MULTI, sequence).body(int{0}).build();
}
// Takes a negated errno for a refusal, or zero for an acknowledgement.
Datagram error(int number, std::uint32_t sequence = kSequence) {
  nlmsgerr body{};
  body.error = number;
  return NetlinkBuilder(NLMSG_ERROR, 0, sequence).body(body).build();
}

TEST(NetlinkAnswerTest, EndsAtTheAnswersEndAndKeepsOnlyItsMessages) {
  using State = NetlinkAnswer::State;
  Datagram damaged = data(NLM_F_MULTI, 1);
  damaged[0] = 0xFF;  // longer than the datagram
  // A reply without NLM_F_MULTI is complete by itself, while the parts of a dump leave the answer
  // waiting for NLMSG_DONE. A refusal reports its errno as a positive number. In
  // nothingAfterTheEnd the first reply completes the answer, so neither the second reply nor the
  // -EIO changes it.
  struct Case {
    const char* name;
    std::vector<Datagram> datagrams;
    State state;
    std::vector<std::size_t> sizes;  // body sizes of the kept messages
    int error = 0;
  } cases[] = {
      {"plainReply", {data(0, 1)}, State::complete, {8}},
      {"dumpInParts",
       {data(NLM_F_MULTI, 1), concat({data(NLM_F_MULTI, 2), done()})},
       State::complete,
       {8, 8}},
      {"dumpWithoutItsEnd", {data(NLM_F_MULTI, 1)}, State::waiting, {8}},
      {"emptyDump", {done()}, State::complete, {}},
      {"refused", {error(-ENODEV)}, State::refused, {}, ENODEV},
      {"acknowledged", {error(0)}, State::complete, {}},
      {"lateAnswerToAnEarlierRequest",
       {concat({data(0, 1, kSequence - 1), error(-EBUSY, kSequence - 1)}), data(0, 2)},
       State::complete,
       {8}},
      {"noopPassedOver",
       {concat({NetlinkBuilder(NLMSG_NOOP, 0, kSequence).build(), data(0, 1)})},
       State::complete,
       {8}},
      {"overrun", {NetlinkBuilder(NLMSG_OVERRUN, 0, kSequence).build()}, State::malformed, {}},
      {"errorWithoutItsBody",
       {NetlinkBuilder(NLMSG_ERROR, 0, kSequence).build()},
       State::malformed,
       {}},
      {"damagedDatagram", {damaged}, State::malformed, {}},
      {"nothingAfterTheEnd", {data(0, 1), data(0, 2), error(-EIO)}, State::complete, {8}},
  };
  for (const auto& c : cases) {
    NetlinkAnswer answer(kSequence);
    for (const auto& datagram : c.datagrams) answer.feed(datagram);
    EXPECT_EQ(answer.state(), c.state) << c.name;
    EXPECT_EQ(answer.error(), c.error) << c.name;
    std::vector<std::size_t> sizes;
    for (const auto& reply : answer.messages()) {
      EXPECT_EQ(reply.type, kFamily) << c.name;
      sizes.push_back(reply.body.size());
    }
    EXPECT_EQ(sizes, c.sizes) << c.name;
  }
}

}  // namespace
}  // namespace tessaranth::test
