/*
 * Reduces a stream of datagrams to the single answer for one sequence number. Each feed() walks
 * its datagram with NetlinkMessages and copies matching data messages into messages_, because the
 * walker's bodies are only views into the caller's bytes. The first terminal message moves state_
 * away from waiting, and from then on it stays put.
 */
#include "platform/netlink_answer.h"

#include <linux/netlink.h>

#include <limits>

#include "platform/netlink_messages.h"

namespace tessaranth {

NetlinkAnswer::State NetlinkAnswer::feed(std::span<const std::uint8_t> datagram) {
  if (state_ != State::waiting) return state_;
  NetlinkMessages walk(datagram);
  while (const auto message = walk.next()) {
    // The sequence test comes before the switch, so an error or NLMSG_DONE meant for another
    // request cannot end this answer.
    if (message->sequence != sequence_ || message->type == NLMSG_NOOP) continue;
    switch (message->type) {
      case NLMSG_DONE:
        state_ = State::complete;
        return state_;
      case NLMSG_ERROR: {
        const auto error = NetlinkMessages::fixed<nlmsgerr>(message->body);
        if (!error) {
          state_ = State::malformed;
        } else if (error->error == 0) {
          state_ = State::complete;  // an acknowledgement
        } else {
          state_ = State::refused;
          // Kept positive and never 0, whatever the sign the sender chose.
          const int number = error->error;
          // An error of -19 is stored as 19. Negating the minimum int would overflow, so that
          // value becomes 1.
          error_ = number > 0 ? number : (number == std::numeric_limits<int>::min() ? 1 : -number);
        }
        return state_;
      }
      case NLMSG_OVERRUN:
        state_ = State::malformed;
        return state_;
      default:
        break;
    }
    if (message->type < NLMSG_MIN_TYPE) continue;
    messages_.push_back(
        Reply{message->type, message->flags,
              std::vector<std::uint8_t>(message->body.begin(), message->body.end())});
    // A plain request's reply is one message; a dump's parts are marked and end with NLMSG_DONE.
    if (!(message->flags & NLM_F_MULTI)) {
      state_ = State::complete;
      return state_;
    }
  }
  // Reached only while the answer is still open; replies gathered before the malformed message
  // stay in messages_.
  if (walk.malformed()) state_ = State::malformed;
  return state_;
}

}  // namespace tessaranth
