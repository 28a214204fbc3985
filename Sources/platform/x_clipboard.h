#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x_connection.h"

namespace tessaranth {

// Reassembles an INCR transfer from the chunks another client writes: refuses more than
// `maxBytes` in total, so an owner that never stops cannot fill our memory, and refuses a transfer
// whose announced size already passes the limit before a chunk is read.
class XIncrAssembler {
 public:
  explicit XIncrAssembler(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  enum class Step { more, done, tooLarge };
  // The owner's announcement, a lower bound on the size: tooLarge when it is above the limit.
  Step announce(std::uint64_t atLeast) const;
  // One chunk as read from the property; an empty chunk ends the transfer.
  Step add(const std::uint8_t* data, std::size_t size);
  std::size_t size() const { return data_.size(); }
  std::vector<std::uint8_t> take() { return std::move(data_); }

 private:
  std::size_t maxBytes_;
  std::vector<std::uint8_t> data_;
};

// The X CLIPBOARD selection as a typed store with a change count. Runs its own X connection and
// event thread: that thread owns the selection for what we set (TARGETS, TIMESTAMP, each type we
// hold, "text/plain;charset=utf-8" also as UTF8_STRING, INCR for data larger than one request),
// follows owner changes through XFixes, and converts another owner's content for callers that
// wait at most `timeout`. A read asks for at most so many bytes: larger content is refused as
// soon as its size is known (the stored property's length, an INCR announcement, or the chunks
// once they pass it), and an INCR transfer we give up is let run to its end without reading it,
// so the owner is free to serve others. Our own writes bump the count at once; the server's
// report of our own ownership never does, nor does a report that our later write already
// superseded. Thread-safe.
class XClipboard {
 public:
  static constexpr const char* kTextType = "text/plain;charset=utf-8";

  struct Options {
    // How long a caller waits for another owner's answer.
    std::chrono::milliseconds timeout{500};
    // How long an INCR transfer in either direction may stall between two chunks.
    std::chrono::milliseconds transferStall{5000};
    // How long a caller waits at most for one INCR transfer that keeps making progress.
    std::chrono::milliseconds transferLimit{20000};
    // The most we accept from another owner for one type.
    std::size_t maxBytes = 64 * 1024 * 1024;
    // Data above this goes out in INCR chunks of this size; 0 sizes it from the server's
    // maximum request length.
    std::size_t chunkBytes = 0;
    // How long confirmOwnership() waits for the server's answer.
    std::chrono::milliseconds ownershipWait{2000};
  };

  static XConnection::Result<std::unique_ptr<XClipboard>> open(const std::string& displayName,
                                                               Options options);
  static XConnection::Result<std::unique_ptr<XClipboard>> open(const std::string& displayName) {
    return open(displayName, Options{});
  }
  // Gives the selection up when we hold it and joins the thread.
  ~XClipboard();
  XClipboard(const XClipboard&) = delete;
  XClipboard& operator=(const XClipboard&) = delete;

  std::int64_t changeCount() const;
  // Empties the clipboard (we own it, offering nothing); the new change count.
  std::int64_t clear();
  // Adds or replaces one type of what we own, taking the selection when another client holds
  // it (their content is gone then); the new change count.
  std::int64_t setData(const std::string& type, std::vector<std::uint8_t> data);

  // The targets on the clipboard by their X names (UTF8_STRING stays UTF8_STRING), without
  // TARGETS, MULTIPLE, TIMESTAMP and the other protocol targets; for what we hold, the targets we
  // serve. Empty when nobody owns it or the owner did not answer in time.
  std::vector<std::string> targets();
  // targets() as types: UTF8_STRING reads as kTextType.
  std::vector<std::string> types();

  struct Converted {
    std::string type;  // the type the answer carries: TEXT comes as STRING, UTF8_STRING, ...
    std::vector<std::uint8_t> data;
  };
  // A bounded read: the answer, or nothing; `tooLarge` when the owner's content passed the
  // bound (the rest of it was never read).
  struct Read {
    std::optional<Converted> converted;
    bool tooLarge = false;
  };
  // The data of one target as named (UTF8_STRING also for what we hold as kTextType), whether
  // or not the owner lists it, when it is at most `maxBytes` (and Options::maxBytes).
  Read read(const std::string& target, std::size_t maxBytes);
  // read() without a bound of its own; nothing when refused, too large or late.
  std::optional<Converted> convert(const std::string& target);
  // The data of one type; kTextType is asked for only as the owner lists it: UTF8_STRING, else
  // under its own name (an owner may answer a target it does not list with anything, such as
  // `xclip -t image/png` with its picture). Nothing when absent, refused, too large or late.
  Read readData(const std::string& type, std::size_t maxBytes);

  // Waits until the server has handled our last write and says whether the selection is ours
  // then (a round trip on our connection, which carried the write): an application that asks
  // for the clipboard after this returned true reaches us. False when another client took it
  // since, or the server did not answer within Options::ownershipWait. Not on the X thread.
  bool confirmOwnership();

  // The chunk size of outgoing INCR transfers.
  std::size_t chunkBytes() const;
  // Whether our window holds the selection (as far as the server has told us).
  bool ownsSelection() const;

  struct Impl;

 private:
  explicit XClipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaranth
