#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tessaranth {

// Gathers the kernel's answer to one netlink request from the datagrams a socket receives: the
// messages that carry the request's sequence number, up to the end of the answer (the one reply
// to a plain request, NLMSG_DONE after a dump, or an error or acknowledgement). Messages with
// other sequence numbers (a late answer to an earlier request, notifications) are passed over.
// Datagrams are outside input; a malformed one fails the answer. Pure; one thread.
class NetlinkAnswer {
 public:
  enum class State {
    waiting,   // more datagrams to come
    complete,  // messages() holds the whole answer
    refused,   // the kernel answered with an error (error())
    malformed  // a datagram did not parse
  };
  // One message of the answer: its type (the family for generic netlink), flags and body.
  struct Reply {
    std::uint16_t type = 0;
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> body;
  };

  explicit NetlinkAnswer(std::uint32_t sequence) : sequence_(sequence) {}

  // Takes one datagram; once the answer has ended, further datagrams change nothing.
  State feed(std::span<const std::uint8_t> datagram);
  State state() const { return state_; }
  // The error number the kernel gave (positive), when refused.
  int error() const { return error_; }
  // The data messages of the answer, in order.
  const std::vector<Reply>& messages() const { return messages_; }

 private:
  std::uint32_t sequence_;
  State state_ = State::waiting;
  int error_ = 0;
  std::vector<Reply> messages_;
};

}  // namespace tessaranth
