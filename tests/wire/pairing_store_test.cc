/*
 * Checks the store that keeps the host id, relay secret, paired devices and current pairing code.
 * A change takes effect in memory at once, then a save goes to the writer queue and, for most
 * changes, a notification to the observer queue. The fixture drives both queues and the clock by
 * hand, so a test decides when a save or notification happens and can look at the state in
 * between. Most tests run over real files in a temporary folder. The last one uses real threads
 * and a blocked disk instead.
 */
#include "wire/pairing_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/serial_queue.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "wire/json.h"
#include "wire/pairing_code.h"
#include "wire/stored_encoding.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real files, with failures on demand (tests run as root, where permissions cannot make a
// read fail).
class ScriptedFiles final : public PrivateFiles {
 public:
  // Both errors are set before the store is created, because the store reads its file, and moves a
  // damaged one aside, while it is being made.
  std::optional<FileError> readError;
  std::optional<FileError> renameError;
  // Counts attempts, including those that fail. A plain int is enough because the manual writer
  // queue runs its tasks on the test's own thread.
  int writes = 0;

  ReadResult read(const fs::path& file) override {
    if (readError) return ReadResult{std::nullopt, false, readError};
    return real_->read(file);
  }
  std::optional<FileError> writeAtomically(const fs::path& file, ByteView contents) override {
    ++writes;
    return real_->writeAtomically(file, contents);
  }
  std::optional<FileError> createDirectories(const fs::path& folder) override {
    return real_->createDirectories(folder);
  }
  std::optional<FileError> rename(const fs::path& from, const fs::path& to) override {
    // Returns before the disk is touched, so the damaged file stays where it was.
    if (renameError) return renameError;
    return real_->rename(from, to);
  }

 private:
  std::shared_ptr<PrivateFiles> real_ = PrivateFiles::posix();
};

FileError ioError() {
  return FileError{"read", "pairing.json", std::make_error_code(std::errc::io_error)};
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
// path that cannot be read gives 0, which matches none of the modes expected below.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, because the stream iterator is at its end
// from the start.
std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// store reads it.
void writeText(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A device identity is 16 bytes and its id is their lowercase hexadecimal text, so 0xA1 gives "a1"
// sixteen times, 32 characters.
Bytes identity(std::uint8_t fill) { return Bytes(16, fill); }

// The manual wall clock starts at Unix time 1,800,000,000.
constexpr double kStartReferenceSeconds = 1'800'000'000.0 - 978'307'200.0;

class PairingStoreTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's inside the string it is given, so the pattern must be a mutable
  // string and holds the real path afterwards. The "support" folder is deliberately not created: a
  // test that starts without a file also checks that the store makes its folder.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pairing-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    folder = root / "support";
  }
  void TearDown() override { fs::remove_all(root); }

  // Stores made in one test share the folder, clock and queues, so calling this again after a
  // reset reloads what the earlier store saved. The observer runs on the main queue, and the count
  // moves when that queue is run.
  std::shared_ptr<PairingStore> make(std::shared_ptr<PrivateFiles> files = PrivateFiles::posix()) {
    auto store = PairingStore::create(folder, main, {clock, std::move(files), writer});
    store->setOnChange([this] { ++changes; });
    return store;
  }

  // The file as the writer leaves it once every pending save has run.
  JsonValue file() {
    writer->runUntilIdle();
    return JsonValue::parse(contentsOf(folder / "pairing.json"));
  }

  // Returns the notifications delivered since the last call and sets the count back to 0, so each
  // check covers just the changes made in between.
  int drainChanges() {
    main.runUntilIdle();
    return std::exchange(changes, 0);
  }

  fs::path root;
  fs::path folder;
  // Declared before both queues, whose initialisers use it. Members are initialised in the order
  // of declaration, so moving it below them would hand them an empty pointer.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ManualQueue main{clock, "tessaranth.main"};
  std::shared_ptr<ManualQueue> writer = std::make_shared<ManualQueue>(clock, "tessaranth.pairing");
  int changes = 0;
};

TEST_F(PairingStoreTest, CodeLivesExactly300SecondsOnTheMonotonicClock) {
  auto store = make();
  const WallTime issuedWall = clock->wallNow();
  const auto first = store->currentCode();
  EXPECT_EQ(first.code.size(), 8u);
  EXPECT_EQ(PairingCode::normalize(first.code), first.code);
  EXPECT_EQ(first.expiresAt, issuedWall + 300s);

  // The limit is inclusive: at exactly 300 s the code is still the same, and 1 ms later a read
  // makes a new one.
  clock->advance(300s);
  const auto at300 = store->currentCode();
  EXPECT_EQ(at300.code, first.code);
  EXPECT_EQ(at300.expiresAt, first.expiresAt);

  clock->advance(1ms);
  const auto later = store->currentCode();
  EXPECT_NE(later.code, first.code);
  EXPECT_EQ(later.expiresAt, clock->wallNow() + 300s);
  // Lazy rotation is seen at the next read; it does not notify.
  EXPECT_EQ(drainChanges(), 0);

  // A wall clock set back an hour changes the shown date, not the code's life.
  clock->setWall(clock->wallNow() - 1h);
  // The code is now 299 s old, so it still has 1 s left. The shown date is the current wall time
  // plus what is left, which is why it moves back by the same hour as the wall clock.
  clock->advance(299s);
  EXPECT_EQ(store->currentCode().code, later.code);
  EXPECT_EQ(store->currentCode().expiresAt, later.expiresAt - 1h);
}

TEST_F(PairingStoreTest, ClaimedCodeIsFrozenUntilTheAttemptEnds) {
  auto store = make();
  const auto before = store->currentCode();
  const auto claimed = store->beginPairingAttempt();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(*claimed, before.code);
  // One attempt at a time may hold the code, so a second claim gets nothing until the first has
  // ended.
  EXPECT_EQ(store->beginPairingAttempt(), std::nullopt);

  clock->advance(400s);
  const auto during = store->currentCode();
  EXPECT_EQ(during.code, *claimed);
  EXPECT_EQ(during.expiresAt, before.expiresAt);
  // The claimed code outlives its 300 s, and its shown date stays fixed even though it now lies
  // 100 s in the past. Without the freeze, a peer halfway through pairing would be checked against
  // a different code.
  EXPECT_LT(during.expiresAt, clock->wallNow());

  // A rotation asked for during an attempt leaves the claimed code in place, yet observers are
  // still notified.
  store->rotateCode();
  EXPECT_EQ(store->currentCode().code, *claimed);
  EXPECT_EQ(drainChanges(), 1);
  EXPECT_EQ(store->beginPairingAttempt(), std::nullopt);

  // Ending the attempt releases the code and notifies once. The next read gives a new code with a
  // full 300 s of life, and that one can be claimed.
  store->endPairingAttempt();
  EXPECT_EQ(drainChanges(), 1);
  const auto after = store->currentCode();
  EXPECT_NE(after.code, *claimed);
  EXPECT_EQ(after.expiresAt, clock->wallNow() + 300s);
  EXPECT_EQ(store->beginPairingAttempt(), after.code);
}

// A pairing that succeeded stores its device and retires the claimed code in one change: one
// notification, one write, and the next attempt gets a new code.
TEST_F(PairingStoreTest, CompletedPairingStoresTheDeviceAndRetiresTheCodeAsOneChange) {
  auto files = std::make_shared<ScriptedFiles>();
  auto store = make(files);
  // Creating the store queues a first save. Running both queues here keeps whatever creation left
  // behind out of the counts below.
  writer->runUntilIdle();
  drainChanges();
  const int writesBefore = files->writes;
  const auto claimed = store->beginPairingAttempt();
  ASSERT_TRUE(claimed);

  // This also ends the attempt, which is why the next claim succeeds without a call to
  // endPairingAttempt.
  const PairedDevice device = store->completePairing(identity(0x5A), "Phone");
  EXPECT_EQ(device.id, hex(identity(0x5A)));
  EXPECT_EQ(device.key.size(), 32u);
  EXPECT_EQ(store->device(identity(0x5A)), device);
  EXPECT_EQ(drainChanges(), 1);
  EXPECT_EQ(file()["devices"].size(), 1u);
  EXPECT_EQ(files->writes, writesBefore + 1);

  const auto next = store->beginPairingAttempt();
  ASSERT_TRUE(next);
  EXPECT_NE(*next, *claimed);
}

// The link sends its paired record from `announce`: by then the device is stored and the code
// retired, while the save and the notification, each a task for another thread, are handed over
// only afterwards; also when `announce` throws.
TEST_F(PairingStoreTest, CompletedPairingAnnouncesTheDeviceBeforeItsSaveAndNotification) {
  auto files = std::make_shared<ScriptedFiles>();
  auto store = make(files);
  writer->runUntilIdle();
  drainChanges();
  const int writesBefore = files->writes;
  const auto claimed = store->beginPairingAttempt();
  ASSERT_TRUE(claimed);

  int announced = 0;
  // The callback runs inside completePairing and calls back into the store, so the store must be
  // able to answer device() and currentCode() at that point. Empty queues show that the save and
  // the notification have not been handed over yet.
  const PairedDevice device =
      store->completePairing(identity(0x5A), "Phone", [&](const PairedDevice& made) {
        ++announced;
        EXPECT_EQ(store->device(identity(0x5A)), made);
        EXPECT_NE(store->currentCode().code, *claimed);
        EXPECT_EQ(writer->pending(), 0u);
        EXPECT_EQ(main.pending(), 0u);
      });
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(store->device(identity(0x5A)), device);
  EXPECT_EQ(drainChanges(), 1);
  EXPECT_EQ(file()["devices"].size(), 1u);
  EXPECT_EQ(files->writes, writesBefore + 1);

  ASSERT_TRUE(store->beginPairingAttempt());
  // The exception reaches the caller, but the pairing stands: the device is kept, one save and one
  // notification follow, and the attempt is over, so another can begin.
  EXPECT_THROW(store->completePairing(identity(0x6B), "Tablet",
                                      [](const PairedDevice&) { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_TRUE(store->device(identity(0x6B)));
  EXPECT_EQ(drainChanges(), 1);
  EXPECT_EQ(file()["devices"].size(), 2u);
  EXPECT_TRUE(store->beginPairingAttempt());
}

TEST_F(PairingStoreTest, ObserverRunsLaterOnTheObserverQueueAndNotAfterTheStoreIsGone) {
  auto store = make();
  store->rotateCode();
  store->addDevice(identity(1), "Phone");
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(drainChanges(), 2);

  // The removal queues a notification, and the store is destroyed before the queue runs. The
  // queued task must then do nothing.
  store->remove(hex(identity(1)));
  store.reset();
  EXPECT_EQ(drainChanges(), 0);
}

TEST_F(PairingStoreTest, PairingAgainReplacesTheEntryAndMovesItToTheEnd) {
  auto store = make();
  const PairedDevice first = store->addDevice(identity(0xA1), "Phone");
  store->addDevice(identity(0xB2), "Tablet");
  clock->advance(10s);
  const PairedDevice again = store->addDevice(identity(0xA1), "Phone");

  EXPECT_EQ(first.id, "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1");
  EXPECT_EQ(first.key.size(), 32u);
  EXPECT_EQ(first.lastSeen, first.pairedAt);
  // Pairing again makes a new key, so the key from the first pairing no longer matches the stored
  // device.
  EXPECT_NE(again.key, first.key);
  EXPECT_EQ(again.pairedAt, first.pairedAt + 10s);

  const auto devices = store->devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, hex(identity(0xB2)));
  EXPECT_EQ(devices[1], again);
  EXPECT_EQ(store->device(identity(0xA1)), again);
  EXPECT_EQ(store->device(identity(0xC3)), std::nullopt);

  // What is on disk reads back as the same devices.
  EXPECT_EQ(file()["devices"].size(), 2u);
  // file() above has already run the pending saves, so the second store loads the finished file.
  // The comparison covers order, keys and dates as well as ids.
  store.reset();
  EXPECT_EQ(make()->devices(), devices);
}

TEST_F(PairingStoreTest, TouchRefreshesNameKindAndLastSeen) {
  struct Case {
    const char* label;
    std::optional<std::string> name, kind;
    std::string expectedName;
    std::optional<std::string> expectedKind;
  };
  // An absent value leaves the field alone. An empty name is ignored too, while an empty kind is
  // stored as given. The byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, the bytes EF BF
  // BD, so that the name can be written as JSON.
  const std::vector<Case> cases = {
      {"nothing given", std::nullopt, std::nullopt, "Old", "linux"},
      {"empty name", "", std::nullopt, "Old", "linux"},
      {"new name and kind", "New", "mac", "New", "mac"},
      {"empty kind", std::nullopt, "", "Old", ""},
      {"name that is not UTF-8", "Bad\xFF", std::nullopt, "Bad\xEF\xBF\xBD", "linux"},
  };
  for (const auto& c : cases) {
    auto store = make();
    const PairedDevice device = store->addDevice(identity(7), "Old");
    // Gives the device a kind first, so that the cases can tell a kept value from one that was
    // never set.
    store->touch(device.id, std::nullopt, "linux");
    clock->advance(5s);
    store->touch(device.id, c.name, c.kind);
    const PairedDevice touched = *store->device(identity(7));
    EXPECT_EQ(touched.name, c.expectedName) << c.label;
    EXPECT_EQ(touched.kind, c.expectedKind) << c.label;
    EXPECT_EQ(touched.lastSeen, device.pairedAt + 5s) << c.label;
    EXPECT_EQ(touched.key, device.key) << c.label;
    // The file stays writable and holds the same.
    EXPECT_EQ(file()["devices"][0]["name"], c.expectedName) << c.label;
    store->remove(device.id);
  }
}

TEST_F(PairingStoreTest, UnknownIdsChangeNothingButStillSaveAndNotify) {
  auto files = std::make_shared<ScriptedFiles>();
  auto store = make(files);
  store->addDevice(identity(1), "Phone");
  writer->runUntilIdle();
  drainChanges();
  const auto devices = store->devices();
  const int writes = files->writes;

  store->touch(hex(identity(2)), "Other", "mac");
  // Running the writer after each call lets each save be counted by itself, with no chance that
  // two waiting saves end in one write.
  writer->runUntilIdle();
  store->remove(hex(identity(2)));
  writer->runUntilIdle();
  EXPECT_EQ(store->devices(), devices);
  EXPECT_EQ(files->writes, writes + 2);
  EXPECT_EQ(drainChanges(), 2);
}

TEST_F(PairingStoreTest, FileHoldsTheStateAsBase64AndReferenceDatesButNeverTheCode) {
  auto store = make();
  store->addDevice(identity(0x0F), "Phone");
  clock->advance(1500ms);
  store->touch(hex(identity(0x0F)), std::nullopt, "linux");
  store->setRelayEnabled(false);
  EXPECT_EQ(drainChanges(), 2);  // add and touch; the relay switch does not notify

  const JsonValue json = file();
  // Base64 turns each started group of 3 bytes into 4 characters: the 16 bytes of the host id give
  // 24, and the 32 bytes of the relay secret give 44.
  EXPECT_EQ(json["hostId"].get<std::string>().size(), 24u);
  EXPECT_EQ(StoredEncoding::fromBase64(json["hostId"].get<std::string>()), store->hostId());
  EXPECT_EQ(StoredEncoding::fromBase64(json["relaySecret"].get<std::string>()),
            store->relaySecret());
  EXPECT_EQ(json["relaySecret"].get<std::string>().size(), 44u);
  EXPECT_EQ(json["relayOff"], true);
  ASSERT_EQ(json["devices"].size(), 1u);
  const JsonValue& device = json["devices"][0];
  EXPECT_EQ(device["id"], "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f");
  EXPECT_EQ(device["name"], "Phone");
  EXPECT_EQ(StoredEncoding::fromBase64(device["key"].get<std::string>()), store->devices()[0].key);
  // The dates are stored as seconds since the reference date, with fractions: 821692800 when
  // paired and 821692801.5 after the touch 1500 ms later.
  EXPECT_EQ(device["pairedAt"].get<double>(), kStartReferenceSeconds);
  EXPECT_EQ(device["lastSeen"].get<double>(), kStartReferenceSeconds + 1.5);
  EXPECT_EQ(device["kind"], "linux");

  const std::string text = contentsOf(folder / "pairing.json");
  // The code lives in memory alone, so its text must not turn up anywhere in the file.
  EXPECT_EQ(text.find(store->currentCode().code), std::string::npos);

  EXPECT_FALSE(store->relayEnabled());
  store->setRelayEnabled(true);
  // The member is present just while the relay is off. Turning the relay on removes it instead of
  // writing false.
  EXPECT_FALSE(file().contains("relayOff"));
  EXPECT_TRUE(store->relayEnabled());
}

TEST_F(PairingStoreTest, ReadsFilesItDidNotWriteAndRepairsTheRelaySecret) {
  fs::create_directories(folder);
  // The two lengths are treated differently: a host id of 10 bytes is kept as it is, while a relay
  // secret of 31 bytes is replaced by a new one of 32.
  const Bytes shortHostId(10, 0x42);
  const Bytes oldSecret(31, 0x07);
  const Bytes key(32, 0x99);
  // Members the store does not know, such as "future" and "unknown", do not stop the load.
  // "lastSeen" and "kind" may be missing, and a date before the reference date, such as -5, is
  // accepted.
  JsonValue json = {
      {"hostId", StoredEncoding::base64(shortHostId)},
      {"devices",
       {{{"id", "00112233445566778899aabbccddeeff"},
         {"name", "Phone"},
         {"key", StoredEncoding::base64(key)},
         {"pairedAt", 100.5},
         {"future", 1}},
        {{"id", "abcdefabcdefabcdefabcdefabcdefab"},
         {"name", "Mac"},
         {"key", StoredEncoding::base64(key)},
         {"pairedAt", -5},
         {"lastSeen", 200},
         {"kind", "mac"}}}},
      {"relaySecret", StoredEncoding::base64(oldSecret)},
      {"relayOff", false},
      {"unknown", {{"x", 1}}},
  };
  writeText(folder / "pairing.json", json.dump());

  auto store = make();
  EXPECT_EQ(store->hostId(), shortHostId);
  EXPECT_EQ(store->relaySecret().size(), 32u);
  EXPECT_TRUE(store->relayEnabled());
  const auto devices = store->devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].pairedAt, StoredEncoding::dateFromReferenceSeconds(100.5));
  EXPECT_EQ(devices[0].lastSeen, std::nullopt);
  EXPECT_EQ(devices[0].kind, std::nullopt);
  EXPECT_EQ(devices[1].lastSeen, StoredEncoding::dateFromReferenceSeconds(200));
  EXPECT_EQ(devices[1].kind, "mac");
  // Lookup takes the raw 16 bytes, not the stored text, so the id is turned back from hexadecimal
  // first.
  EXPECT_EQ(store->device(*fromHex("00112233445566778899aabbccddeeff")), devices[0]);
  EXPECT_EQ(store->device(*fromHex("abcdefabcdefabcdefabcdefabcdefab")), devices[1]);

  // Rewritten at once: the new secret, no "relayOff", the devices unchanged.
  const JsonValue written = file();
  EXPECT_EQ(StoredEncoding::fromBase64(written["relaySecret"].get<std::string>()),
            store->relaySecret());
  EXPECT_FALSE(written.contains("relayOff"));
  EXPECT_EQ(written["devices"][0]["pairedAt"].get<double>(), 100.5);
  EXPECT_FALSE(written["devices"][0].contains("lastSeen"));
  // Replacing the secret must not change the host id, which is written back exactly as it was
  // read.
  EXPECT_EQ(written["hostId"], json["hostId"]);
}

TEST_F(PairingStoreTest, DamagedFileIsKeptAsideAndANewStoreStarts) {
  const std::string key = "\"" + StoredEncoding::base64(Bytes(32, 1)) + "\"";
  const std::string device = R"({"id":"00","name":"n","key":)" + key + R"(,"pairedAt":1})";
  // In these cases the file as a whole is refused: it does not parse, nests too deep, or has a
  // member that is missing, of the wrong type or not decodable. One entry that is not an object,
  // like the 5 beside a good device, is enough. The last case has 64 arrays inside the outer
  // object, which makes 65 levels.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"hostId\":"},
      {"empty", ""},
      {"an array", "[]"},
      {"no hostId", R"({"devices":[]})"},
      {"no devices", R"({"hostId":"AAAAAAAAAAAAAAAAAAAAAA=="})"},
      {"devices not an array", R"({"hostId":"AAAAAAAAAAAAAAAAAAAAAA==","devices":{}})"},
      {"hostId not Base64", R"({"hostId":"AAAA AAAA","devices":[]})"},
      {"relaySecret a number", R"({"hostId":"AAAA","devices":[],"relaySecret":5})"},
      {"relayOff a string", R"({"hostId":"AAAA","devices":[],"relayOff":"yes"})"},
      {"device without name",
       R"({"hostId":"AAAA","devices":[{"id":"00","key":)" + key + R"(,"pairedAt":1}]})"},
      {"pairedAt a string", R"({"hostId":"AAAA","devices":[{"id":"00","name":"n","key":)" + key +
                                R"(,"pairedAt":"1"}]})"},
      {"key not Base64",
       R"({"hostId":"AAAA","devices":[{"id":"00","name":"n","key":"!!!!","pairedAt":1}]})"},
      {"one good device and one bad", R"({"hostId":"AAAA","devices":[)" + device + R"(,5]})"},
      {"empty hostId", R"({"hostId":"","devices":[]})"},
      // Deep enough to overflow the stack when the parsed value is copied, if it were built.
      {"nested 20,000 deep",
       R"({"x":)" + std::string(20000, '[') + std::string(20000, ']') + R"(,"y":0})"},
      {"nested 65 deep",
       R"({"hostId":"AAAA","devices":[],"x":)" + std::string(64, '[') + std::string(64, ']') + "}"},
  };
  for (const auto& [label, contents] : cases) {
    // Starts from an empty folder, because the clock stands still and the file kept aside would
    // get the same name in each case.
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeText(folder / "pairing.json", contents);

    auto store = make();
    // The suffix is the manual clock's Unix time in seconds, which this test does not advance.
    const fs::path aside = folder / "pairing.json.corrupt-1800000000";
    EXPECT_EQ(contentsOf(aside), contents) << label;
    EXPECT_EQ(store->hostId().size(), 16u) << label;
    EXPECT_TRUE(store->devices().empty()) << label;
    // A fresh file takes the old one's place, with a new host id of 16 bytes and no devices.
    const JsonValue written = file();
    EXPECT_EQ(StoredEncoding::fromBase64(written["hostId"].get<std::string>()), store->hostId())
        << label;
    EXPECT_TRUE(written["devices"].empty()) << label;
  }
}

// A device the store could not have written is dropped alone, with a line naming its short id;
// the others load, and the file keeps every entry until the store next changes.
TEST_F(PairingStoreTest, DamagedDevicesAreDroppedAndTheRestLoad) {
  const std::string good = "00112233445566778899aabbccddeeff";
  auto entry = [](const std::string& id, const Bytes& key) {
    return JsonValue{
        {"id", id}, {"name", "n"}, {"key", StoredEncoding::base64(key)}, {"pairedAt", 1}};
  };
  // These entries have the right members and types but values the store would not write: a key
  // must be 32 bytes, and an id must be 32 lowercase hexadecimal digits that no earlier entry
  // uses. Unlike a malformed file, this costs just the entry.
  struct Case {
    const char* label;
    JsonValue bad;
  } cases[] = {
      {"empty key", entry("ffeeddccbbaa99887766554433221100", {})},
      {"short key", entry("ffeeddccbbaa99887766554433221100", Bytes(3, 1))},
      {"long key", entry("ffeeddccbbaa99887766554433221100", Bytes(33, 1))},
      {"id in capitals", entry("FFEEDDCCBBAA99887766554433221100", Bytes(32, 1))},
      {"id too short", entry("ffeeddccbbaa9988776655443322110", Bytes(32, 1))},
      {"id not hexadecimal", entry("ffeeddccbbaa99887766554433221g00", Bytes(32, 1))},
      {"empty id", entry("", Bytes(32, 1))},
      {"duplicate id", entry(good, Bytes(32, 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The relay secret has its full 32 bytes, so the load has nothing to repair and no reason to
    // write. With a shorter one the file would be rewritten at once and the comparison below would
    // fail.
    const JsonValue json = {
        {"hostId", StoredEncoding::base64(identity(7))},
        {"devices", {entry(good, Bytes(32, 1)), c.bad}},
        {"relaySecret", StoredEncoding::base64(Bytes(32, 9))},
    };
    writeText(folder / "pairing.json", json.dump());

    auto store = make();
    const auto devices = store->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, good);
    // In the duplicate case the second entry has a key filled with 2, so this shows that the first
    // entry is the one kept.
    EXPECT_EQ(devices[0].key, Bytes(32, 1));
    EXPECT_EQ(store->hostId(), identity(7));
    EXPECT_FALSE(fs::exists(folder / "pairing.json.corrupt-1800000000"));
    writer->runUntilIdle();
    // Dropping an entry does not by itself save the store, so the file is still the same byte for
    // byte after the writer has run.
    EXPECT_EQ(contentsOf(folder / "pairing.json"), json.dump());

    // The next change writes the store as it is now, without the dropped entry.
    store->touch(good, std::nullopt, std::nullopt);
    const JsonValue written = file();
    ASSERT_EQ(written["devices"].size(), 1u);
    EXPECT_EQ(written["devices"][0]["id"], good);
    EXPECT_EQ(written["devices"][0]["key"], StoredEncoding::base64(Bytes(32, 1)));
  }
}

TEST_F(PairingStoreTest, UnreadableFileIsNeverOverwritten) {
  struct Case {
    const char* label;
    bool readFails;
    bool renameFails;
    std::string contents;
  };
  // Two ways to end up without a usable file that could be replaced: the read itself fails, or the
  // text is damaged and cannot be moved aside. In both, writing would destroy the last copy of
  // what is there.
  const std::vector<Case> cases = {
      {"read error", true, false, R"({"hostId":"AAAAAAAAAAAAAAAAAAAAAA==","devices":[]})"},
      {"damaged and cannot be moved aside", false, true, "{broken"},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeText(folder / "pairing.json", c.contents);
    // A new object for each case starts the write count at 0 again.
    auto files = std::make_shared<ScriptedFiles>();
    if (c.readFails) files->readError = ioError();
    if (c.renameFails) files->renameError = ioError();

    auto store = make(files);
    EXPECT_EQ(store->hostId().size(), 16u) << c.label;
    EXPECT_EQ(store->relaySecret().size(), 32u) << c.label;
    const PairedDevice device = store->addDevice(identity(3), "Phone");
    store->touch(device.id, "Renamed", std::nullopt);
    store->setRelayEnabled(false);
    writer->runUntilIdle();

    // The session goes on in memory; the disk keeps what it had.
    EXPECT_EQ(store->device(identity(3))->name, "Renamed") << c.label;
    // Attempts are counted, so 0 means that the three changes above did not even try to write.
    EXPECT_EQ(files->writes, 0) << c.label;
    EXPECT_EQ(contentsOf(folder / "pairing.json"), c.contents) << c.label;
  }
}

TEST_F(PairingStoreTest, FolderIsPrivateWhenCreatedAndTheFileAlways) {
  // With this mask, default modes would come out as 0755 for folders and 0644 for files, so the
  // private modes below must come from the store itself. The mask belongs to the whole process and
  // is put back at the end.
  const mode_t previous = ::umask(022);
  // Neither level exists yet, and both must be created private, not just the innermost.
  folder = root / "a" / "b";
  auto store = make();
  writer->runUntilIdle();
  EXPECT_EQ(modeOf(root / "a"), 0700u);
  EXPECT_EQ(modeOf(root / "a" / "b"), 0700u);
  EXPECT_EQ(modeOf(root / "a" / "b" / "pairing.json"), 0600u);
  store.reset();

  // An existing folder keeps its permissions; a file that others could read is replaced by a
  // private one, and no temporary file is left behind.
  folder = root / "shared";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  writeText(folder / "pairing.json", R"({"hostId":"AAAAAAAAAAAAAAAAAAAAAA==","devices":[]})");
  ::chmod((folder / "pairing.json").c_str(), 0644);
  store = make();
  // The change makes sure that there is a save to replace the file.
  store->addDevice(identity(1), "Phone");
  writer->runUntilIdle();
  EXPECT_EQ(modeOf(folder), 0755u);
  EXPECT_EQ(modeOf(folder / "pairing.json"), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>{"pairing.json"});
  ::umask(previous);
}

// Real files whose writes wait at a gate until the test opens it: a disk that is slow now.
class GatedFiles final : public PrivateFiles {
 public:
  // Reads do not wait at the gate, so the store can load and be created while writes are blocked.
  ReadResult read(const fs::path& file) override { return real_->read(file); }
  std::optional<FileError> writeAtomically(const fs::path& file, ByteView contents) override {
    {
      std::unique_lock lock(mutex_);
      // Counted and announced before the wait, so that waitForWrites can see a write that is still
      // stuck. The lock is released while waiting and again before the real write.
      ++entered_;
      changed_.notify_all();
      // Bounded, so that a store that waits for the disk fails the test instead of hanging it.
      // A timeout opens the gate for good, so the failure costs one wait.
      if (!changed_.wait_for(lock, 10s, [&] { return open_; })) open_ = true;
    }
    return real_->writeAtomically(file, contents);
  }
  std::optional<FileError> createDirectories(const fs::path& folder) override {
    return real_->createDirectories(folder);
  }
  std::optional<FileError> rename(const fs::path& from, const fs::path& to) override {
    return real_->rename(from, to);
  }

  // Waits at most 10 s and returns the count either way, so the caller has to check it.
  int waitForWrites(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
    return entered_;
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }
  // The gate stays open from here on, so later writes pass without waiting.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::shared_ptr<PrivateFiles> real_ = PrivateFiles::posix();
  // Guards the count and the gate below. One condition variable serves both, and its waiters look
  // for different things, which is why changes wake all of them.
  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

// While one save is stuck on the disk, changes from other threads neither wait for it nor start
// competing writes; once the disk moves, the file ends with the newest state, and the store's
// end waits for that write.
TEST_F(PairingStoreTest, SlowDiskNeitherBlocksCallersNorLosesTheNewestState) {
  // Real queues are needed here: a manual queue would run the blocked write on the test's own
  // thread, and nothing could then open the gate.
  SerialQueue observer("tessaranth.main");
  auto files = std::make_shared<GatedFiles>();
  auto store = PairingStore::create(
      folder, observer, {Clock::system(), files, SerialQueue::make("tessaranth.pairing")});
  // The changes must begin after this write is under way. Otherwise they could become part of the
  // first save, and the test would not show what happens behind a stuck one.
  ASSERT_EQ(files->waitForWrites(1), 1);  // the first save is stuck

  std::vector<std::thread> threads;
  // The thread number and the index make the first two bytes of the identity, so the four threads
  // add 4 * 10 = 40 different devices.
  for (std::uint8_t t = 0; t < 4; ++t) {
    threads.emplace_back([&store, t] {
      for (std::uint8_t i = 0; i < 10; ++i)
        store->addDevice(Bytes{t, i, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Device");
    });
  }
  // The joins return while the gate is still closed, which shows that adding a device does not
  // wait for the disk.
  for (auto& thread : threads) thread.join();
  store->remove(hex(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  store->setRelayEnabled(false);
  // Still just the stuck write: the 42 changes made since have not started another beside it.
  EXPECT_EQ(files->entered(), 1);

  const auto expected = store->devices();
  // 40 devices were added and the one from thread 0 with index 0 was removed, which leaves 39.
  ASSERT_EQ(expected.size(), 39u);
  // The gate has to open before the reset, because the store's destruction waits for its last
  // write and would otherwise sit there until the gate times out.
  files->open();
  store.reset();
  // Lets the observer queue finish what was queued before this point.
  observer.sync([] {});

  // Reads the folder with the ordinary files, so the comparison is with what reached the disk. The
  // order of the devices depends on how the threads interleaved, which is why it is taken from the
  // store and not written out.
  auto reloaded = make();
  EXPECT_EQ(reloaded->devices(), expected);
  EXPECT_FALSE(reloaded->relayEnabled());
}

}  // namespace
}  // namespace tessaranth::test
