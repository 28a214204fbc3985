#pragma once

#include <cstddef>
#include <string>

#include "base/clock.h"

namespace tessaranth {

// What ends a device's turn at the file centre, in one place: the turn's time slice, as in a
// round-robin scheduler. The device the centre holds keeps it, whatever it sends and however fast,
// at most one slice from the start of its turn (or from when its work began while no other device
// had any) while another device has work; then that device's turn comes, and the held device's
// files wait, kept, to resume on its next turn at what the receiver holds. An arrival whose
// sender has written no byte of it for a slice gives its place to another device's offer; the live
// device's arrivals leave one place for the devices beside. The centre holds one of these and
// asks it on its own queue ("tessaranth.files").
class TurnScheduler {
 public:
  // The slice: one offer repeat, so that a sender that repeats its offer is answered within two.
  static constexpr Duration kSlice = std::chrono::seconds(20);

  // Why a turn passes, for its log line.
  enum class Why {
    silent,     // no step of its work in its slice, or it owes the answer its file waits for
    sliceOver,  // its slice ran out while its work still moved
    live,       // the live device took the centre back for its own file or offer
  };

  // The centre adopts a device's link: its slice runs from `now`.
  void begin(MonoTime now);
  // The held device's work begins after the centre waited on it for nothing: while no other
  // device has work (`othersWait` false) its slice runs afresh from `now`; otherwise the slice
  // it has goes on, so that a queue of files takes no fresh slice per file.
  void workBegins(MonoTime now, bool othersWait);
  // The held device moved its own work on in this turn.
  void stepped() { stepped_ = true; }
  // Whether the held device's slice is over: a device with work takes the centre from it.
  bool over(MonoTime now) const { return now - began_ >= kSlice; }
  // When the held device's slice ends.
  MonoTime sliceEnds() const { return began_ + kSlice; }
  // Why the turn passes when the slice is over: silent when the held device took no step in it
  // or still owes the answer its file waits for (an offer unanswered, a saved after done).
  Why whyOver(bool answerOwed) const {
    return stepped_ && !answerOwed ? Why::sliceOver : Why::silent;
  }
  // Whether the held device took a step of its work in this turn.
  bool steppedThisTurn() const { return stepped_; }

  // An arrival that last moved at `moved` has been still for a slice: it gives its place to
  // another device's offer that waits for one.
  static bool still(MonoTime moved, MonoTime now) { return now - moved >= kSlice; }
  // When an arrival that last moved at `moved` will have been still for a slice.
  static MonoTime stillAt(MonoTime moved) { return moved + kSlice; }
  // A file whose last byte and `done` went out at `doneAt` keeps the centre for its answer (the
  // live device's file or offer waits) until a slice has passed, so that a second offer does
  // not cross its `saved`.
  static bool awaitsAnswer(MonoTime doneAt, MonoTime now) { return now - doneAt < kSlice; }
  // Whether the live device, holding `liveHolds` of the `places` for arriving files, may take the
  // place of an arrival beside it: one place is kept for the devices beside.
  static bool liveMayDisplace(std::size_t liveHolds, std::size_t places) {
    return liveHolds + 1 < places;
  }
  // Whether the live device's offer may take a place, `free` of them free: the last one only while
  // no device beside has an offer waiting, which it is kept for.
  static bool liveMayTake(std::size_t free, bool besideWaits) {
    return free > 1 || (free == 1 && !besideWaits);
  }
  // Whether the live device holds the place kept for the devices beside (it took the last one
  // while none waited): its arrival that moved longest ago gives it to a device beside whose offer
  // waits for a place.
  static bool liveHoldsKeptPlace(std::size_t liveHolds, std::size_t places) {
    return liveHolds >= places;
  }

  // "files: Laptop W gives way to Laptop V: its 20 s turn is over; its files resume on its next
  // turn": the one line that says a turn passed, who gave way to whom, and why.
  static std::string passLine(const std::string& holder, const std::string& next, Why why);

 private:
  MonoTime began_{};
  bool stepped_ = false;
};

}  // namespace tessaranth
