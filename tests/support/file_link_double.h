#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "files/file_msg.h"
#include "session/file_link.h"

namespace tessaranth::test {

// A link that keeps every record the file centre sends, with the hello, pressure and name the
// test sets. Thread-safe, so a centre on a real queue may use it too.
class RecordingFileLink final : public FileLink {
 public:
  struct Record {
    FileOp op;
    Bytes payload;
  };

  void send(std::uint8_t op, FilePayload payload) override;
  bool filesHello() const override;
  Pressure filePressure() const override;
  std::string fileLinkName() const override;
  bool fileLinkToComputer() const override;

  void setHello(bool hello);
  void setPressure(std::int64_t pending, bool video);
  void setName(std::string name);
  // The peer is another computer's viewer rather than a phone.
  void setToComputer(bool computer);

  std::vector<Record> records() const;
  std::vector<Record> take();  // the records so far, forgotten afterwards
  std::size_t count(FileOp op) const;
  std::vector<Record> of(FileOp op) const;

  // Called for every record, outside the lock.
  std::function<void(FileOp, const Bytes&)> onSend;

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  bool hello_ = false;
  Pressure pressure_;
  std::string name_ = "Pixel";
  bool computer_ = false;
};

// Two ends of an in-memory link between two file centres: a record one end sends is queued onto
// the other centre's queue as received from the other end, with the sending end's device id.
// Faults: a filter may drop or alter any record in flight, and cut() loses the link both ways.
class MemoryFileLink final : public FileLink, public std::enable_shared_from_this<MemoryFileLink> {
 public:
  // Return false to drop the record; the payload may be changed in place.
  using Filter = std::function<bool(FileOp op, Bytes& payload)>;

  // The end that centre `a` sends through, and the end that centre `b` sends through.
  static std::pair<std::shared_ptr<MemoryFileLink>, std::shared_ptr<MemoryFileLink>> pair(
      FileReceiver& a, std::string aDevice, std::string aName, FileReceiver& b, std::string bDevice,
      std::string bName);

  void send(std::uint8_t op, FilePayload payload) override;
  bool filesHello() const override;
  Pressure filePressure() const override;
  std::string fileLinkName() const override;

  // Records from now on are lost, in both directions.
  void cut();
  void setFilter(Filter filter);
  void setPressure(std::int64_t pending, bool video);
  std::size_t sentCount(FileOp op) const;

 private:
  struct Shared {
    std::mutex mutex;
    bool connected = true;
  };
  MemoryFileLink(std::shared_ptr<Shared> shared, FileReceiver& peerCenter, std::string device,
                 std::string peerName);

  std::shared_ptr<Shared> shared_;
  FileReceiver& peerCenter_;  // the centre at the other end
  std::weak_ptr<MemoryFileLink> peer_;
  std::string device_;    // this end's device id, as the other centre sees it
  std::string peerName_;  // the other end's name, as this end's centre sees it
  mutable std::mutex mutex_;
  bool heardHello_ = false;  // the other end said hello
  Filter filter_;
  Pressure pressure_;
  std::map<FileOp, std::size_t> sent_;
};

// The client side of the file records, scripted: it takes the files a centre sends, keeps them
// in memory (across links, when the store is shared), acknowledges every chunk it keeps and
// answers done with saved or damaged like a real receiver, with faults on demand.
class ScriptedReceiver final : public FileLink,
                               public std::enable_shared_from_this<ScriptedReceiver> {
 public:
  struct Held {
    std::string name;
    std::uint64_t size = 0;
    Bytes data;
  };
  // What the peer keeps "on disk": survives a new ScriptedReceiver (a new link) sharing it.
  struct Store {
    std::mutex mutex;
    std::map<std::uint32_t, Held> files;
    std::vector<std::string> saved;  // names of files saved intact, in order
  };
  struct Faults {
    int dropChunks = 0;                     // the next n chunks vanish unanswered
    bool stall = false;                     // chunks are swallowed without a write or an ack
    bool duplicate = false;                 // every ack is sent twice
    std::optional<std::uint64_t> damageAt;  // the byte at this offset is kept flipped (once)
    std::optional<std::uint8_t> reject;     // offers are answered with this reason
    bool answerOffers = true;               // false: offers go unanswered
  };

  static std::shared_ptr<ScriptedReceiver> make(FileReceiver& center, std::string device,
                                                std::shared_ptr<Store> store = nullptr);

  void send(std::uint8_t op, FilePayload payload) override;
  bool filesHello() const override;
  Pressure filePressure() const override;
  std::string fileLinkName() const override { return "Pixel"; }

  // Records from the client to the centre.
  void hello();
  void cancel(std::uint32_t id);
  void deliver(FileOp op, Bytes payload);

  Faults& faults() { return faults_; }
  const std::shared_ptr<Store>& store() const { return store_; }
  std::vector<FileOp> heard() const;
  std::vector<Bytes> heardPayloads(FileOp op) const;
  void setPressure(std::int64_t pending, bool video);

 private:
  ScriptedReceiver(FileReceiver& center, std::string device, std::shared_ptr<Store> store);

  FileReceiver& center_;
  std::string device_;
  std::shared_ptr<Store> store_;
  Faults faults_;
  bool saidHello_ = false;
  Pressure pressure_;
  mutable std::mutex mutex_;
  std::vector<std::pair<FileOp, Bytes>> heard_;
};

}  // namespace tessaranth::test
