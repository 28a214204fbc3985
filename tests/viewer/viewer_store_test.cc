/*
 * Exercises the viewer's store of paired hosts and their keys against real files in a temporary
 * folder, with a manual clock, manual queues and an in-memory keyring. The fixture holds these
 * collaborators and hands the same ones to every store it opens, so a second store acts as a
 * restart: what it knows must come from the file or the keyring. Work posted to the queues waits
 * until a test drains them, which lets tests look at what is still pending. The usual path is to
 * change something, settle, and compare the store's answers with the parsed JSON and the keyring's
 * items.
 */
#include "viewer/viewer_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/memory_viewer_keyring.h"
#include "support/temp_folder.h"
#include "wire/json.h"
#include "wire/stored_encoding.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kC = "cccccccccccccccccccccccccccccccc";
// 2001-01-01 + 700,000,000 s, in 2023.
const WallTime kDay = StoredEncoding::dateFromReferenceSeconds(700'000'000);

// The mask keeps the set-id and sticky bits along with the nine permission bits, so a stray one
// fails a comparison with 0700. A path that cannot be examined gives 0, which fails it too.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error of
// its own, so callers compare with text that is not empty.
std::string contentsOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A 32-byte key made of one repeated byte, so the fill value alone tells which write an answer
// came from.
Bytes keyOf(std::uint8_t fill) { return Bytes(32, fill); }

// Sets only what a pairing needs; tests that care about the last address, relay, last link or
// system fill those in themselves.
ViewerHost hostNamed(const std::string& id, const std::string& name, WallTime pairedAt = kDay) {
  ViewerHost host;
  host.id = id;
  host.name = name;
  host.port = 52701;
  host.addresses = {"192.168.1.20"};
  host.pairedAt = pairedAt;
  return host;
}

// Real files in a temporary folder, with a read failure on demand (tests run as root, where
// permissions cannot make a read fail).
class FailingFiles final : public PrivateFiles {
 public:
  // While this is set, each read fails without touching the disk. Writes, folder creation and
  // renames still go through, so a store can put the old file aside and save a new one.
  std::optional<FileError> readError;

  ReadResult read(const fs::path& file) override {
    if (readError) return ReadResult{std::nullopt, false, readError};
    return real_->read(file);
  }
  std::optional<FileError> writeAtomically(const fs::path& file, ByteView contents) override {
    return real_->writeAtomically(file, contents);
  }
  std::optional<FileError> createDirectories(const fs::path& folder) override {
    return real_->createDirectories(folder);
  }
  std::optional<FileError> rename(const fs::path& from, const fs::path& to) override {
    return real_->rename(from, to);
  }

 private:
  std::shared_ptr<PrivateFiles> real_ = PrivateFiles::posix();
};

class ViewerStoreTest : public ::testing::Test {
 protected:
  // The last argument makes this replace a value already in the environment.
  void SetUp() override { ::setenv("TESSARANTH_VERBOSE", "1", 1); }

  fs::path support() const { return folder / "support"; }
  fs::path file() const { return support() / "viewer.json"; }

  // Each call builds a new store with an empty key cache over the same folder and keyring. Loading
  // and the first save have been settled by the time it returns.
  std::shared_ptr<ViewerStore> open() {
    auto store = ViewerStore::create(support(), main, keyring, {clock, files, writer});
    settle();
    return store;
  }

  // Runs the writer and the main queue until neither has work left.
  void settle() {
    // A job on one queue may post to the other, so a single pass is not enough. Adding the two
    // counts runs both queues on each pass, where a short-circuiting "or" could skip one; the loop
    // ends after a pass in which neither had work.
    while (writer->runUntilIdle() + main.runUntilIdle() > 0) {
    }
  }

  // Returns the store's own answer. The callback writes to a local variable, so it has to run
  // within settle(); a test that holds the keyring back must call the store directly instead.
  bool add(ViewerStore& store, ViewerHost host, Bytes key) {
    std::optional<bool> stored;
    store.add(std::move(host), std::move(key), [&](bool added) { stored = added; });
    settle();
    // Checks that an answer came at all, whatever it was; a missing one is then returned as false,
    // so the caller's assertion stops the test.
    EXPECT_TRUE(stored) << "add never finished";
    return stored.value_or(false);
  }

  // Parses what is on disk now, so call it after settle(). Text that does not parse is reported
  // and replaced by a default value, which lets the caller's comparison fail normally.
  JsonValue saved() const {
    const std::string text = contentsOf(file());
    auto parsed = parseJson(bytesOf(text));
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(JsonValue());
  }

  void writeFile(const std::string& text) const {
    // The stream does not create missing folders, and a test may write the file before any store
    // has made the folder.
    fs::create_directories(support());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a store opens it.
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << text;
  }

  TempFolder folder;
  // Declared before the queues because members are initialised in declaration order and both
  // queues are built from this clock.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ManualQueue main{clock, "tessaranth.main"};
  std::shared_ptr<ManualQueue> writer = std::make_shared<ManualQueue>(clock, "viewer store");
  std::shared_ptr<MemoryViewerKeyring> keyring = std::make_shared<MemoryViewerKeyring>();
  std::shared_ptr<FailingFiles> files = std::make_shared<FailingFiles>();
};

TEST_F(ViewerStoreTest, AMissingFileStartsAfreshAndIsSavedPrivately) {
  Bytes deviceId;
  {
    auto store = open();
    deviceId = store->deviceId();
    EXPECT_EQ(deviceId.size(), 16u);
    EXPECT_TRUE(store->hosts().empty());
  }
  EXPECT_EQ(modeOf(support()), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  // Comparing the whole object also shows that nothing else, such as "fallbackKeys", is written to
  // a fresh file.
  EXPECT_EQ(saved(), (JsonValue{{"deviceId", StoredEncoding::base64(deviceId)},
                                {"hosts", JsonValue::array()}}));
  // A missing file is not an unusable one: there is nothing to keep aside.
  EXPECT_FALSE(fs::exists(support() / "viewer.json.unreadable"));
  // Kept across starts.
  EXPECT_EQ(open()->deviceId(), deviceId);
}

TEST_F(ViewerStoreTest, AnUnusableFileIsKeptAsideAndAFreshStateTakesItsPlace) {
  const std::string device = StoredEncoding::base64(Bytes(16, 7));
  const std::string host =
      R"({"id":")" + kA + R"(","name":"Studio","port":52701,"addresses":[],"pairedAt":1})";
  // Pastes the texts in unescaped. The third one lands after the closing bracket of the hosts, so
  // it must bring its own leading comma.
  auto fileWith = [&](const std::string& deviceText, const std::string& hostsText,
                      const std::string& extra = "") {
    return R"({"deviceId":")" + deviceText + R"(","hosts":[)" + hostsText + "]" + extra + "}";
  };
  struct Case {
    const char* name;
    std::string contents;
  };
  // The number 1e999 fits JSON's grammar but lies beyond the largest double, about 1.8e308, so the
  // date cases test the range and not the syntax.
  const std::vector<Case> cases = {
      {"a 15-byte device id", fileWith(StoredEncoding::base64(Bytes(15, 7)), host)},
      {"a device id that is not Base64", fileWith("not base64!", host)},
      {"a host without \"port\"",
       fileWith(device, R"({"id":"x","name":"n","addresses":[],"pairedAt":1})")},
      {"a port that is text",
       fileWith(device, R"({"id":"x","name":"n","port":"1","addresses":[],"pairedAt":1})")},
      {"a date that is not finite",
       fileWith(device, R"({"id":"x","name":"n","port":1,"addresses":[],"pairedAt":1e999})")},
      {"a link date that is not finite",
       fileWith(
           device,
           R"({"id":"x","name":"n","port":1,"addresses":[],"pairedAt":1,"lastLinked":-1e999})")},
      {"an address that is a number",
       fileWith(device, R"({"id":"x","name":"n","port":1,"addresses":[5],"pairedAt":1})")},
      {"a fallback key that is a number", fileWith(device, host, R"(,"fallbackKeys":{"x":5})")},
      {"no hosts", R"({"deviceId":")" + device + R"("})"},
      {"not JSON", "{\"deviceId\":"},
      {"an array", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(c.contents);
    ::testing::internal::CaptureStderr();
    auto store = open();
    // Ends the capture; googletest allows one at a time, so this must happen before the next case
    // starts another.
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Several cases hold a perfectly good device id beside the broken part. It must not be
    // salvaged: one bad field discards the whole state.
    EXPECT_NE(store->deviceId(), Bytes(16, 7));
    EXPECT_EQ(store->deviceId().size(), 16u);
    EXPECT_TRUE(store->hosts().empty());
    // From the second case on, a file of this name is left over from the case before, so this also
    // checks that the newest unusable file replaces it.
    EXPECT_EQ(contentsOf(support() / "viewer.json.unreadable"), c.contents);
    EXPECT_EQ(saved()["deviceId"], StoredEncoding::base64(store->deviceId()));
    EXPECT_NE(log.find("viewer: viewer.json is unusable ("), std::string::npos) << log;
    EXPECT_NE(log.find("kept it as viewer.json.unreadable and started afresh"), std::string::npos)
        << log;
  }

  // A file that cannot be read is kept aside the same way.
  writeFile(fileWith(device, host));
  // The contents are valid this time; only reading them fails.
  files->readError = FileError{"read", file(), std::make_error_code(std::errc::io_error)};
  auto store = open();
  EXPECT_NE(store->deviceId(), Bytes(16, 7));
  // contentsOf() goes past the failing reads straight to the disk, and finds the original bytes
  // intact under the new name.
  EXPECT_EQ(contentsOf(support() / "viewer.json.unreadable"), fileWith(device, host));
}

TEST_F(ViewerStoreTest, OptionalFieldsStayAbsentAndSetOnesRoundTrip) {
  const std::string device = StoredEncoding::base64(Bytes(16, 7));
  // Includes a null optional field and a member the store does not know. Both must load without
  // making the file unusable, and the comparison of the saved entry below shows that neither is
  // written back.
  writeFile(R"({"deviceId":")" + device + R"(","hosts":[{"id":")" + kA +
            R"(","name":"Studio","port":52797,"addresses":["10.0.0.2"],"pairedAt":700000000.5,)"
            R"("lastAddress":null,"future":true}]})");
  auto store = open();
  ASSERT_EQ(store->deviceId(), Bytes(16, 7));
  ASSERT_EQ(store->hosts().size(), 1u);
  ViewerHost plain = store->hosts()[0];
  EXPECT_EQ(plain.port, 52797);
  EXPECT_EQ(plain.addresses, std::vector<std::string>{"10.0.0.2"});
  EXPECT_EQ(plain.pairedAt, StoredEncoding::dateFromReferenceSeconds(700000000.5));
  EXPECT_EQ(plain.lastAddress, std::nullopt);
  EXPECT_EQ(plain.lastLinked, std::nullopt);

  ViewerHost full = hostNamed(kB, "build-box", kDay - 24h);
  full.lastAddress = "192.168.1.20";
  full.relayUrl = "wss://relay.example.com/v1/phone/" + std::string(64, 'a');
  // The extra microsecond tests the precision of the stored date. Near 700,003,600 seconds
  // neighbouring doubles are about 0.12 microseconds apart, which is fine enough for it to
  // survive.
  full.lastLinked = kDay + 1h + 1us;
  full.os = "linux";
  full.desktop = "gnome";
  ASSERT_TRUE(add(*store, full, keyOf(1)));

  const JsonValue hosts = saved()["hosts"];
  ASSERT_EQ(hosts.size(), 2u);
  // Adding another host rewrites the file, so this entry has been loaded and saved again. Unset
  // optional fields are left out, not written as null.
  EXPECT_EQ(hosts[0], (JsonValue{{"id", kA},
                                 {"name", "Studio"},
                                 {"port", 52797},
                                 {"addresses", {"10.0.0.2"}},
                                 {"pairedAt", 700000000.5}}));
  EXPECT_EQ(hosts[1]["relayURL"], *full.relayUrl);
  EXPECT_EQ(hosts[1]["lastLinked"], StoredEncoding::referenceSeconds(*full.lastLinked));
  auto again = open();
  EXPECT_EQ(again->host(kA), plain);
  EXPECT_EQ(again->host(kB), full);
  // An id has to match in full; the tail of a known one finds nothing.
  EXPECT_EQ(again->host(kB.substr(1)), std::nullopt);
}

TEST_F(ViewerStoreTest, LinkingMovesTheAddressFirstKeepingEachOnceAndAtMostEight) {
  auto store = open();
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::optional<std::string> address;
    std::vector<std::string> after;
  };
  // With nine addresses, "A" goes in front and makes ten; the cut to eight then drops "8" and "9".
  // A known address is moved and not repeated, and no address leaves the list as it was.
  const std::vector<Case> cases = {
      {"a known address", {"B", "A", "C"}, "A", {"A", "B", "C"}},
      {"a new address", {"B"}, "A", {"A", "B"}},
      {"nine before",
       {"1", "2", "3", "4", "5", "6", "7", "8", "9"},
       "A",
       {"A", "1", "2", "3", "4", "5", "6", "7"}},
      {"the relay", {"B", "A"}, std::nullopt, {"B", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ViewerHost host = hostNamed(kA, "Studio");
    host.addresses = c.before;
    host.lastAddress = "before";
    // Adding the same id again replaces the entry, so no case inherits addresses from the one
    // before.
    ASSERT_TRUE(add(*store, host, keyOf(1)));
    // Set before linking, because the link's time is read from this clock.
    clock->setWall(kDay + 5h);
    store->linked(kA, c.address);
    settle();
    const ViewerHost linked = *store->host(kA);
    EXPECT_EQ(linked.addresses, c.after);
    // A link without an address still counts as a link and updates its time, but leaves the last
    // direct address alone.
    EXPECT_EQ(linked.lastAddress, c.address ? c.address : "before");
    EXPECT_EQ(linked.lastLinked, kDay + 5h);
    EXPECT_EQ(open()->host(kA), linked);
  }

  int changes = 0;
  store->setOnChange([&] { ++changes; });
  // This host was never added. Linking it must not create an entry, notify or save.
  store->linked(kB, "A");
  // Checked before settle(), which would drain the queue and hide a needless save.
  EXPECT_EQ(writer->pending(), 0u);  // nothing to save
  settle();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(store->host(kB), std::nullopt);
}

TEST_F(ViewerStoreTest, HostsAreListedByTheirLatestLinkOrPairing) {
  auto store = open();
  ViewerHost old = hostNamed(kA, "paired two days ago", kDay - 48h);
  ViewerHost linkedYesterday = hostNamed(kB, "linked yesterday", kDay - 72h);
  // Paired first of all but linked a day ago, so it must come ahead of the hosts paired two days
  // ago. Sorting by pairing alone would put it last.
  linkedYesterday.lastLinked = kDay - 24h;
  ViewerHost today = hostNamed(kC, "paired today", kDay);
  ViewerHost twin =
      hostNamed("dddddddddddddddddddddddddddddddd", "paired two days ago too", kDay - 48h);
  for (const auto& host : {old, linkedYesterday, today, twin}) ASSERT_TRUE(add(*store, host, {}));
  std::vector<std::string> names;
  for (const auto& host : store->hosts()) names.push_back(host.name);
  // The two hosts paired at the same moment are expected in the order they were added.
  EXPECT_EQ(names, (std::vector<std::string>{"paired today", "linked yesterday",
                                             "paired two days ago", "paired two days ago too"}));
}

TEST_F(ViewerStoreTest, AddingAKnownHostReplacesItsEntryAndItsKeyringLabel) {
  auto store = open();
  int changes = 0;
  store->setOnChange([&] { ++changes; });
  ASSERT_TRUE(add(*store, hostNamed(kA, "Studio"), keyOf(1)));
  ASSERT_TRUE(add(*store, hostNamed(kB, "build-box"), keyOf(2)));
  ASSERT_TRUE(add(*store, hostNamed(kA, "Studio 2"), keyOf(3)));
  EXPECT_GT(changes, 0);

  const JsonValue hosts = saved()["hosts"];
  ASSERT_EQ(hosts.size(), 2u);
  // The old "Studio" entry is gone and its replacement stands after "build-box", so the saved
  // order changes as well.
  EXPECT_EQ(hosts[0]["id"], kB);
  EXPECT_EQ(hosts[1]["name"], "Studio 2");
  // Every key went into the keyring, so the file never gained this member.
  EXPECT_FALSE(saved().contains("fallbackKeys"));
  const auto item = keyring->item(kA);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->label, "Vembarlow: Studio 2");
  EXPECT_EQ(item->secret, hex(keyOf(3)));
  EXPECT_EQ(store->key(kA), keyOf(3));
}

TEST_F(ViewerStoreTest, ARefusedKeyIsKeptInTheFileUntilAWriteSucceeds) {
  auto store = open();
  keyring->refuseWrites("Cannot create an item in a locked collection");
  ::testing::internal::CaptureStderr();
  // The line break in the name tests the log line, and 0xAB has letters as hexadecimal digits, so
  // the case of the stored text shows.
  ASSERT_TRUE(add(*store, hostNamed(kA, "Studio\nMac"), keyOf(0xAB)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("viewer: keyring write failed (Cannot create an item in a locked "
                     "collection)\n"),
            std::string::npos)
      << log;
  // The name is the peer's: it cannot break the line.
  EXPECT_NE(log.find("viewer: the keyring refused the key for Studio\xEF\xBF\xBDMac; keeping it "
                     "in viewer.json\n"),
            std::string::npos)
      << log;
  // The log may name the host but must not contain its key.
  EXPECT_EQ(log.find(hex(keyOf(0xAB))), std::string::npos) << log;
  std::string lowerHex;
  // Built by hand and not with hex(), so the file's format is pinned on its own: 32 times "ab"
  // gives 64 lower-case digits.
  for (int i = 0; i < 32; ++i) lowerHex += "ab";
  EXPECT_EQ(saved()["fallbackKeys"], (JsonValue{{kA, lowerHex}}));
  EXPECT_EQ(keyring->item(kA), std::nullopt);

  // A fresh start finds it in the file.
  auto again = open();
  EXPECT_EQ(again->key(kA), keyOf(0xAB));
  // The keyring is asked once before the file's copy is used; adding the host did not read from
  // it.
  EXPECT_EQ(keyring->reads(), 1);

  // The next successful write takes it out of the file; the list itself stays.
  keyring->refuseWrites(std::nullopt);
  ASSERT_TRUE(add(*again, hostNamed(kA, "Studio"), keyOf(0xAB)));
  EXPECT_EQ(saved()["fallbackKeys"], JsonValue::object());
  EXPECT_EQ(keyring->item(kA)->secret, hex(keyOf(0xAB)));
}

TEST_F(ViewerStoreTest, KeysComeFromTheCacheThenTheKeyringThenTheFile) {
  {
    auto store = open();
    // Leaves key 1 in the file alone. The cases put other keys in the keyring, so each answer
    // shows its source.
    keyring->refuseWrites("locked");
    ASSERT_TRUE(add(*store, hostNamed(kA, "Studio"), keyOf(1)));
    keyring->refuseWrites(std::nullopt);
  }
  struct Case {
    const char* name;
    std::optional<std::string> secret;  // in the keyring
    std::optional<Bytes> key;
  };
  // An expected keyOf(1) means the keyring gave nothing usable and the file's copy answered. A
  // secret counts only if it is hexadecimal for exactly 32 bytes; upper and lower case may be
  // mixed.
  const std::vector<Case> cases = {
      {"a 32-byte key", hex(keyOf(2)), keyOf(2)},
      {"upper-case digits", "AB" + hex(Bytes(31, 0xAB)), Bytes(32, 0xAB)},
      {"a 16-byte secret", hex(Bytes(16, 2)), keyOf(1)},
      {"a 33-byte secret", hex(Bytes(33, 2)), keyOf(1)},
      {"not hexadecimal", std::string(64, 'z'), keyOf(1)},
      {"no item", std::nullopt, keyOf(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.secret) {
      // Writes the item without going through the store, which would also take the fallback key
      // out of the file.
      keyring->put(kA, {"label", *c.secret});
    } else {
      keyring->erase(kA, main, [] {});
    }
    auto store = open();
    const int readsBefore = keyring->reads();
    EXPECT_EQ(store->key(kA), c.key);
    EXPECT_EQ(store->key(kA), c.key);  // from the cache
    // One read for two lookups: the second answer came from the cache, also when the key was found
    // in the file.
    EXPECT_EQ(keyring->reads(), readsBefore + 1);
  }
  EXPECT_EQ(open()->key(kB), std::nullopt);
}

TEST_F(ViewerStoreTest, AKeyringThatCannotBeReadIsNoMissingKey) {
  auto store = open();
  ASSERT_TRUE(add(*store, hostNamed(kA, "Studio"), keyOf(1)));  // in the keyring
  keyring->refuseWrites("locked");
  ASSERT_TRUE(add(*store, hostNamed(kB, "build-box"), keyOf(2)));  // in the file
  keyring->refuseWrites(std::nullopt);
  keyring->makeUnreachable("the keyring is locked");
  struct Case {
    const char* name;
    std::string id;
    std::optional<Bytes> key;
    bool unreachable;
  };
  // The flag separates "cannot tell now" from "not there". The file's copy settles the second
  // case, so the flag stays down although the keyring is still out of reach.
  const std::vector<Case> cases = {
      {"a key in the keyring", kA, std::nullopt, true},
      {"a key kept in the file", kB, keyOf(2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Asks a new store, so that no key cached earlier can answer.
    const auto found = open()->lookupKey(c.id);
    EXPECT_EQ(found.key, c.key);
    EXPECT_EQ(found.keyringUnreachable, c.unreachable);
  }
  // Nothing was taken for absent meanwhile: with the keyring back, the same store finds the key.
  auto later = open();
  EXPECT_TRUE(later->lookupKey(kA).keyringUnreachable);
  keyring->makeUnreachable(std::nullopt);
  const auto found = later->lookupKey(kA);
  EXPECT_EQ(found.key, keyOf(1));
  EXPECT_FALSE(found.keyringUnreachable);
  // A keyring that answers without the item: the key is gone, not out of reach.
  keyring->erase(kA, main, [] {});
  // Needs a new store again, since the previous one has the key in its cache by now.
  EXPECT_FALSE(open()->lookupKey(kA).keyringUnreachable);
}

TEST_F(ViewerStoreTest, RemovingAHostForgetsItsItemEntryFallbackAndCache) {
  auto store = open();
  keyring->refuseWrites("locked");
  ASSERT_TRUE(add(*store, hostNamed(kA, "Studio"), keyOf(1)));
  keyring->refuseWrites(std::nullopt);
  ASSERT_TRUE(add(*store, hostNamed(kB, "build-box"), keyOf(2)));
  // With the refused write before and the lookup after, the key is now in the file, the keyring
  // and the cache. Removal has to clear all three, or a later lookup could still find it.
  keyring->put(kA, {"label", hex(keyOf(1))});
  ASSERT_EQ(store->key(kA), keyOf(1));

  store->remove(kA);
  settle();
  EXPECT_EQ(store->host(kA), std::nullopt);
  EXPECT_EQ(store->key(kA), std::nullopt);
  EXPECT_EQ(keyring->item(kA), std::nullopt);
  EXPECT_EQ(saved()["fallbackKeys"], JsonValue::object());
  EXPECT_EQ(saved()["hosts"].size(), 1u);
  EXPECT_EQ(store->key(kB), keyOf(2));
}

TEST_F(ViewerStoreTest, ARemovalOvertakingAnAddKeepsNothing) {
  auto store = open();
  keyring->hold();  // the keyring is slow to answer
  std::optional<bool> stored;
  // Calls the store directly, because the add() helper expects an answer before it returns.
  store->add(hostNamed(kA, "Studio"), keyOf(1), [&](bool added) { stored = added; });
  store->remove(kA);
  settle();
  // The optional is still empty here: no answer yet, which differs from the answer false expected
  // below.
  EXPECT_FALSE(stored);  // the main queue never waited for the keyring
  keyring->release();
  settle();
  EXPECT_EQ(stored, false);
  EXPECT_EQ(store->host(kA), std::nullopt);
  EXPECT_EQ(keyring->item(kA), std::nullopt);  // erased after the write
  EXPECT_EQ(store->key(kA), std::nullopt);
  EXPECT_TRUE(saved()["hosts"].empty());
}

TEST_F(ViewerStoreTest, TheHostsInformationUpdatesItsEntry) {
  auto store = open();
  ASSERT_TRUE(add(*store, hostNamed(kA, "Studio"), keyOf(1)));
  int changes = 0;
  store->setOnChange([&] { ++changes; });

  // The arguments after the id are the relay address, name, system and desktop.
  store->hostInformed(kA, "wss://relay.example.com/v1/phone/x", "", "linux", "gnome");
  settle();
  ViewerHost host = *store->host(kA);
  EXPECT_EQ(host.name, "Studio");  // an empty name keeps the stored one
  EXPECT_EQ(host.relayUrl, "wss://relay.example.com/v1/phone/x");
  EXPECT_EQ(host.os, "linux");
  EXPECT_EQ(host.desktop, "gnome");
  // Several fields changed in one call, but listeners are told once.
  EXPECT_EQ(changes, 1);

  store->hostInformed(kA, "wss://relay.example.com/v1/phone/x", std::nullopt, "linux", "gnome");
  // Looked at before settle(), which would empty the queue.
  EXPECT_EQ(writer->pending(), 0u);  // nothing changed, nothing saved
  // An absent name keeps the stored one, while an absent relay address or system clears it.
  store->hostInformed(kA, std::nullopt, "Studio 2", std::nullopt, std::nullopt);
  // Information about an unknown host is ignored and creates no entry.
  store->hostInformed(kB, std::nullopt, "Other", std::nullopt, std::nullopt);
  settle();
  host = *store->host(kA);
  EXPECT_EQ(host.name, "Studio 2");
  EXPECT_EQ(host.relayUrl, std::nullopt);
  EXPECT_EQ(host.os, std::nullopt);
  EXPECT_EQ(open()->host(kA), host);
  EXPECT_EQ(store->host(kB), std::nullopt);
}

TEST_F(ViewerStoreTest, TextThatIsNotUtf8IsStoredWithReplacementCharacters) {
  auto store = open();
  // A lone 0xE9 starts a UTF-8 sequence that never continues, and 0xFF occurs nowhere in UTF-8.
  // Each is stored as U+FFFD, the bytes EF BF BD, since JSON text has to be valid Unicode.
  ViewerHost host = hostNamed(kA, "Caf\xE9");
  host.addresses = {"studio\xFF.local"};
  ASSERT_TRUE(add(*store, host, keyOf(1)));
  EXPECT_EQ(saved()["hosts"][0]["name"], "Caf\xEF\xBF\xBD");
  EXPECT_EQ(open()->host(kA)->addresses, std::vector<std::string>{"studio\xEF\xBF\xBD.local"});
}

TEST_F(ViewerStoreTest, AskingForAKeyOnTheMainQueueIsAProgrammingError) {
  auto store = open();
  // The call is made from a job on the main queue; the other tests call key() straight from the
  // test body, outside any job. The statement runs in a child process, so its death does not end
  // the test program.
  EXPECT_DEATH(
      {
        main.async([&] { store->key(kA); });
        main.runUntilIdle();
      },
      "");
}

}  // namespace
}  // namespace tessaranth::test
