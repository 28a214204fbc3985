#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/clock.h"

namespace tessaranth {

// What ends a device's turn at the file centre, in one place: the turn's time slice, as in a
// round-robin scheduler. The device the centre holds keeps it, whatever it sends and however fast,
// at most one slice from the start of its turn (or from when its work began while no other device
// had any) while another device has work; then that device's turn comes, and the held device's
// files wait, kept, to resume on its next turn at what the receiver holds. The places for
// arriving files follow the turns too: an arrival whose sender has written no byte of it for a
// slice gives its place to another device's offer; on the turn of a device beside whose offer
// finds every place held, an arrival of the device beside holding the most places gives way, so
// that no device's arrivals, however they move, keep another device out for more than a slice;
// the live device's arrivals leave one place for the devices beside. The centre holds one of
// these and asks it on its own queue ("tessaranth.files").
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
  // Whether a device beside, whose arrivals hold `mine` places, takes one on its turn, every
  // place held, from the device beside whose arrivals hold the most (`most`): always while it
  // holds none; else only while the other keeps at least as many as it will hold, so that the
  // shares even out instead of a place going back and forth every turn. (The live device's
  // arrivals keep their places up to all but one: it would take any of them back at once.)
  static bool takesFromMost(std::size_t mine, std::size_t most) {
    return most > 0 && (mine == 0 || most > mine + 1);
  }

  // Why an arrival gives its place to another device's offer, for its log line.
  enum class Yield {
    still,      // its sender wrote no byte of it for a slice
    most,       // its device holds the most places, on the turn of a device with fewer
    live,       // the live device's offer takes it (the live device holds all but one at most)
    keptPlace,  // the live device's arrivals hold the place kept for the devices beside
  };
  // "files: Laptop U gives way to Laptop V: it holds 8 of the 8 places; its a.bin resumes at
  // 2500 of 9000 bytes on its next turn": the line for an arrival that gives its place away.
  static std::string yieldLine(const std::string& holder, const std::string& next, Yield why,
                               std::size_t holds, std::size_t places, const std::string& file,
                               std::uint64_t held, std::uint64_t size);

  // "files: Laptop W gives way to Laptop V: its 20 s turn is over; its files resume on its next
  // turn": the one line that says a turn passed, who gave way to whom, and why.
  static std::string passLine(const std::string& holder, const std::string& next, Why why);

 private:
  MonoTime began_{};
  bool stepped_ = false;
};

}  // namespace tessaranth
