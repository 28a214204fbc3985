#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/executor.h"
#include "session/file_payload.h"
#include "wire/bytes.h"

namespace tessaranth {

// The file centre's link to one peer; the host session implements it. send() may be called from
// any thread; the readers never wait for the session's queue, so the file centre may call them
// from its own.
class FileLink {
 public:
  struct Pressure {
    std::int64_t pending = 0;  // bytes waiting on the link
    bool video = false;        // whether video streams
  };
  virtual ~FileLink() = default;
  // One file record, operation `op` (0 to 11), to the peer. A lent payload goes back to its
  // shelf once the link is done with it (sealed, or dropped).
  virtual void send(std::uint8_t op, FilePayload payload) = 0;
  virtual bool filesHello() const = 0;
  virtual Pressure filePressure() const = 0;
  virtual std::string fileLinkName() const = 0;
  // Whether the peer is another computer's viewer rather than a phone, for the wording of log
  // lines.
  virtual bool fileLinkToComputer() const { return false; }
  // Whether the peer drives this computer's input now (its link owns the input). A clipboard
  // request from a link that does not may set the clipboard but never paste: a paste types into
  // the person's front window.
  virtual bool fileLinkDrivesInput() const { return true; }
};

// The host's file centre as the session reaches it: each record is queued on the centre's own
// queue ("tessaranth.files") and handed over there.
class FileReceiver {
 public:
  virtual ~FileReceiver() = default;
  virtual Executor& queue() = 0;
  // On queue(). `device` is the paired device's id, empty when there is none. A chunk's
  // payload arrives in the record's own storage.
  virtual void received(std::shared_ptr<FileLink> link, std::string device, std::uint8_t op,
                        FilePayload payload) = 0;
};

}  // namespace tessaranth
