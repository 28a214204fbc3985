#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "session/input_messages.h"
#include "wire/msg_type.h"

namespace tessaranth {

// A link's input records that came before its host decided whether the link takes the input
// over: the decision runs on the host's queue and may come after the link's first records, so
// they wait for it, in order, instead of being judged against the owner of that moment.
//
// What waits stays small: a pointer move that comes while the last waiting record is a move is
// merged into it (an absolute position replaces it, relative deltas add up), and a clipboard write
// (text or image) that comes while the last waiting record is one takes its place, as the
// clipboard ends on the later one either way. Everything else waits whole, each record with its
// hand-off token (HandOffCount), so that past the session's bound the peer is not read until the
// decision.
//
// On the session's queue only.
class UndecidedInput {
 public:
  struct Held {
    MsgType type;
    InputMessage message;
    // The hand-off token the record's work carries on once it is applied.
    std::shared_ptr<void> token;
  };

  // Waits behind what waits already, or merges into the last record as above (its token then
  // goes, with the record it replaced).
  void hold(MsgType type, InputMessage message, std::shared_ptr<void> token);
  // Everything that waits, oldest first; nothing waits afterwards.
  std::vector<Held> take();
  // Drops what waits (the link ended).
  void clear() { held_.clear(); }

  bool empty() const { return held_.empty(); }
  std::size_t size() const { return held_.size(); }

 private:
  std::deque<Held> held_;
};

}  // namespace tessaranth
