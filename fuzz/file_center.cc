// The file centre's receiving and sending sides on real temporary folders, driven by the records
// of two peers in any order, the live device and a device linked beside it (a step's top bit
// picks which): offers (any name, a few ids and sizes), chunks of the file the peer means or of
// other bytes, done with the right or a wrong digest, cancels and raw records, accepts, acks and
// answers for the files this computer sends to either device, link loss and relinking, and time.
//
// Invariants, checked after every step: nothing is written outside the centre's folders (the
// incoming folder, the downloads folder and the folder of the files to send); a transfer the
// centre answered has no partial file left; a device is offered only the files sent to it; and
// at the end every saved file has a safe name, was named in a "saved" answer and holds exactly
// the bytes its peer meant for it.

#include "files/file_center.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "files/file_destination.h"
#include "files/file_msg.h"
#include "files/partial_file.h"
#include "support/file_center_rig.h"
#include "support/file_link_double.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/fuzz_text.h"
#include "wire/crypto.h"

using namespace tessaranth;
namespace fs = std::filesystem;

namespace {

// One device's link and what its peer meant to send.
struct Peer {
  Peer(const char* device, const char* name, bool live) : device(device), name(name), live(live) {}

  const char* device;
  const char* name;
  bool live;
  std::shared_ptr<test::RecordingFileLink> link = std::make_shared<test::RecordingFileLink>();
  // What the peer means to send under each of its ids, and the digests it promised.
  std::map<std::uint32_t, Bytes> meant;
  std::map<std::uint32_t, Bytes> promised;
  std::size_t answered = 0;
  std::size_t offersSeen = 0;

  void linkTo(FileCenter& center) const {
    if (live) {
      center.linked(link, name, device);
    } else {
      center.linkedBeside(link, name, device);
    }
  }
};

bool isInside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// Every file or link under `root` lies in one of `allowed`.
void checkContained(const fs::path& root, const std::vector<fs::path>& allowed) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) continue;
    bool inside = false;
    for (const auto& folder : allowed) inside = inside || isInside(it->path(), folder);
    FUZZ_CHECK(inside);
  }
}

Bytes readFile(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return {};
  Bytes bytes(size);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return {};
  const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(read);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  test::FileCenterRig rig;
  const fs::path outgoing = rig.root.path() / "outbox";
  Peer peers[] = {{"A1B2C3D4E5F60718", "Pixel", true}, {"0F1E2D3C4B5A6978", "Laptop", false}};
  for (const Peer& each : peers) {
    each.link->setHello(true);
    each.linkTo(*rig.center);
    rig.run();
  }
  std::set<std::string> savedNames;

  int steps = 0;
  while (!input.empty() && ++steps <= 64) {
    const std::uint8_t step = input.u8();
    Peer& peer = peers[step >> 7];
    const auto& link = peer.link;
    auto& meant = peer.meant;
    auto& promised = peer.promised;
    auto deliver = [&](FileOp op, Bytes payload) {
      rig.center->queue().async([&rig, &peer, op, payload = std::move(payload)] {
        rig.center->received(peer.link, peer.device, static_cast<std::uint8_t>(op), payload);
      });
      rig.run();
    };
    // Up to ten ids per peer: enough for the eight places for arriving files to fill up.
    const std::uint32_t id = 1 + input.u8() % 10;
    switch ((step & 0x7f) % 10) {
      case 0: {  // an offer: a size up to 4 KiB, any name
        FileOffer offer;
        offer.id = id;
        offer.size = input.u16() % 4097;
        offer.kind = FileKind::file;
        offer.batch = input.u8() % 3;
        offer.count = input.u8() % 3;
        const ByteView name = input.bytes(input.u8() % 48);
        offer.name = std::string(name.begin(), name.end());
        offer.mime = "application/octet-stream";
        Bytes content(offer.size);
        for (std::size_t i = 0; i < content.size(); ++i)
          content[i] = static_cast<std::uint8_t>(i * id);
        meant[id] = content;
        promised[id] = crypto::sha256(content);
        deliver(FileOp::offer, offer.encoded());
        break;
      }
      case 1: {  // a chunk of the meant file, or of other bytes
        const Bytes& content = meant[id];
        const std::uint64_t offset = input.u16() % (content.size() + 2);
        const std::size_t length = input.u16() % 2049;
        Bytes piece;
        if (input.u8() & 1) {
          const ByteView bytes = input.bytes(length);
          piece.assign(bytes.begin(), bytes.end());
        } else if (offset < content.size()) {
          const std::size_t end = std::min<std::size_t>(content.size(), offset + length);
          piece.assign(content.begin() + static_cast<std::ptrdiff_t>(offset),
                       content.begin() + static_cast<std::ptrdiff_t>(end));
        }
        deliver(FileOp::chunk, FileMsg::chunk(id, offset, piece));
        break;
      }
      case 2: {  // done with the promised digest or another
        Bytes digest = promised.count(id) ? promised[id] : Bytes(32, 0);
        if (input.u8() & 1) digest[input.u8() % 32] ^= 1;
        deliver(FileOp::done, FileMsg::done(id, digest));
        break;
      }
      case 3:
        deliver(FileOp::cancel, FileMsg::idByte(id, input.u8()));
        break;
      case 4: {  // any record, as it is
        const std::uint8_t op = input.u8() % 12;
        const ByteView payload = input.bytes(input.u8());
        rig.center->queue().async(
            [&rig, &peer, op, payload = Bytes(payload.begin(), payload.end())] {
              rig.center->received(peer.link, peer.device, op, payload);
            });
        rig.run();
        break;
      }
      case 5: {  // this computer sends a file to the peer's device, named for it
        const std::size_t length = input.u16() % 8192;
        rig.center->send(
            {rig.file("out-" + std::string(peer.device) + "-" + std::to_string(id) + ".bin",
                      Bytes(length, 7))},
            FileDestination::device(peer.device, peer.name, link));
        rig.run();
        break;
      }
      case 6: {  // the peer's answers to what this computer sends (ids from 100)
        const std::uint32_t outId = 99 + id;
        switch (input.u8() % 5) {
          case 0:
            deliver(FileOp::accept, FileMsg::idOffset(outId, input.u16()));
            break;
          case 1:
            deliver(FileOp::ack, FileMsg::idOffset(outId, input.u16()));
            break;
          case 2:
            deliver(FileOp::saved,
                    FileMsg::saved(outId, static_cast<FileSavedStatus>(input.u8() % 3), "x"));
            break;
          case 3:
            deliver(FileOp::reject, FileMsg::idByte(outId, input.u8()));
            break;
          default:
            deliver(FileOp::cancel, FileMsg::idByte(outId, 0));
            break;
        }
        break;
      }
      case 7:  // the link goes and comes back
        rig.center->unlinked(link);
        rig.run();
        peer.linkTo(*rig.center);
        rig.run();
        break;
      case 8:
        rig.advance(std::chrono::milliseconds(input.u8() * 250));
        break;
      default:  // the user cancels an item
        rig.center->cancel("i" + std::to_string(id));
        rig.run();
        break;
    }

    for (Peer& each : peers) {
      // Answers so far: a transfer the centre answered keeps no partial file.
      const auto records = each.link->of(FileOp::saved);
      for (; each.answered < records.size(); ++each.answered) {
        const auto saved = FileMsg::readSaved(records[each.answered].payload);
        FUZZ_CHECK(!fs::exists(rig.incoming() / PartialFile::name(each.device, saved.id)));
        if (saved.status == FileSavedStatus::saved) {
          savedNames.insert(std::string(saved.text));
          // The file holds what the peer meant under that id.
          const fs::path final = rig.downloads() / std::string(saved.text);
          FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(final)));
          FUZZ_CHECK(crypto::sha256(readFile(final)) == each.promised[saved.id]);
        }
      }
      // Offers: only of the files sent to this device.
      const auto offers = each.link->of(FileOp::offer);
      for (; each.offersSeen < offers.size(); ++each.offersSeen) {
        const FileOffer offer = FileOffer::fromPayload(offers[each.offersSeen].payload);
        FUZZ_CHECK(offer.name.starts_with("out-" + std::string(each.device) + "-"));
      }
    }
    checkContained(rig.root.path(),
                   {rig.incoming(), rig.downloads(), outgoing, rig.root.path() / "support"});
  }

  std::error_code error;
  for (auto it = fs::directory_iterator(rig.downloads(), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    FUZZ_CHECK(savedNames.count(name) == 1);
    FUZZ_CHECK(!name.empty() && name.front() != '.');
    FUZZ_CHECK(fuzz::isWellFormed(name));
    FUZZ_CHECK(fuzz::isLogSafe(name));
  }
  return 0;
}
