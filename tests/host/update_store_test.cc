/*
 * Checks how an update store parses its files, confines package names to its folder, publishes a
 * package that matches its digest, and announces changes. The parsing tests call static functions
 * directly. The fixture tests put files in a temporary folder, call start() or reload(), then run
 * two queues by hand: the worker does the reading, and the main queue applies the result and calls
 * onChange, which bumps a counter. Both queues share a manual clock, so delays are exact. The last
 * test uses real folder events, waiting for them in real time while the quiet time passes on the
 * virtual clock.
 */
#include "host/update_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "base/main_queue.h"
#include "support/manual_queue.h"
#include "temp_folder.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  // The value itself is unused; it lets a namespace-scope initializer run the setenv before the
  // tests start and write a log line.
  return true;
}();

// Thirteen bytes. Changing them means changing kDigest, the size 13 in the expectations and the
// slices in the chunk table too.
const std::string kPackage = "package bytes";
// SHA-256 of kPackage in lower-case hex, the form the store compares against.
const std::string kDigest = "2e547448dcd0f2fcd9dbc386d33f1553369883451898177559bcf3e3b1083d16";

// Joins the text without JSON escaping, so apk and digest must not contain quotes or backslashes.
// The "extra" key shows that unknown keys don't spoil the file.
std::string latest(const std::string& apk, const std::string& digest = kDigest,
                   std::int64_t build = 42) {
  return R"({"version":"1.2","build":)" + std::to_string(build) + R"(,"sha256":")" + digest +
         R"(","apk":")" + apk + R"(","extra":[1]})";
}

// The first entry's build decides what firstBuild() returns. The later ones hold a string build
// and an entry without a title, so well-typed and odd entries travel together. The tag becomes the
// first title and tells two files with equal builds apart.
std::string changelog(std::int64_t firstBuild, const std::string& tag = "") {
  return R"({"entries":[{"version":"1.2","build":)" + std::to_string(firstBuild) + R"(,"title":")" +
         tag + R"("},{"build":"7"},{"version":"1.0","build":3}]})";
}

Bytes bytes(const std::string& text) { return bytesOf(text); }

TEST(UpdateStoreParseTest, LatestNeedsAllFourKeysWithTheirTypes) {
  auto valid = UpdateStore::parseLatest(bytes(latest("app.apk")));
  ASSERT_TRUE(valid);
  EXPECT_EQ(*valid, (UpdateStore::Latest{"1.2", 42, kDigest, "app.apk"}));
  // Each row breaks one thing: a build that is a string, a fraction, a boolean or 2^63 (one above
  // the int64 maximum), a numeric version, a missing key, an array at the top level, cut-off text,
  // or no text.
  for (const std::string bad : {
           R"({"version":"1","build":"5","sha256":"a","apk":"b"})",
           R"({"version":"1","build":5.0,"sha256":"a","apk":"b"})",
           R"({"version":"1","build":true,"sha256":"a","apk":"b"})",
           R"({"version":"1","build":9223372036854775808,"sha256":"a","apk":"b"})",
           R"({"version":1,"build":5,"sha256":"a","apk":"b"})",
           R"({"build":5,"sha256":"a","apk":"b"})",
           R"({"version":"1","build":5,"apk":"b"})",
           R"({"version":"1","build":5,"sha256":"a"})",
           R"([{"version":"1","build":5,"sha256":"a","apk":"b"}])",
           R"({"version":"1","build":5,)",
           "",
       }) {
    EXPECT_FALSE(UpdateStore::parseLatest(bytes(bad))) << bad;
  }
  // Parsing checks types, not sense: empty strings and a negative build pass. Whether the digest
  // fits is decided later, when the package is read.
  auto negative =
      UpdateStore::parseLatest(bytes(R"({"version":"","build":-3,"sha256":"","apk":"x"})"));
  ASSERT_TRUE(negative);
  EXPECT_EQ(negative->build, -3);
}

TEST(UpdateStoreParseTest, ChangelogIsAnArrayOfObjectsOrNothing) {
  auto entries = UpdateStore::parseChangelog(bytes(changelog(9)));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(UpdateStore::firstBuild(entries), 9);
  // A single element that is not an object rejects the whole list, so {"build":1} is not kept when
  // 2 follows it. Bad input gives an empty array, not an error.
  for (const std::string bad : {R"({"entries":[{"build":1},2]})", R"({"entries":{"build":1}})",
                                R"({"other":[]})", R"([{"build":1}])", "{", ""}) {
    EXPECT_EQ(UpdateStore::parseChangelog(bytes(bad)), JsonValue::array()) << bad;
  }
  EXPECT_EQ(UpdateStore::firstBuild(JsonValue::array()), 0);
  // Just the first entry counts: its build is the string "9", so the result is 0 and the 4 behind
  // it is not used instead.
  EXPECT_EQ(UpdateStore::firstBuild(JsonValue::parse(R"([{"build":"9"},{"build":4}])")), 0);
}

TEST(UpdateStoreParseTest, PackageNameStaysInsideTheFolder) {
  TempFolder root("updates");
  const auto folder = root / "Updates";
  fs::create_directories(folder / "sub");
  root.write("outside.apk", kPackage);
  fs::create_symlink(root / "outside.apk", folder / "link-out.apk");
  fs::create_symlink(folder / "sub", folder / "link-in");
  // The expected paths are built on the canonical folder because packagePath returns resolved
  // paths, and the temporary folder may itself be reached through a link.
  const auto inside = fs::canonical(folder);
  struct Case {
    std::string apk;
    std::optional<fs::path> path;
  };
  // app.apk does not exist here, so a path comes back without the file being there.
  // "link-in/app.apk" resolves to sub/app.apk and stays inside, while link-out.apk is refused for
  // where it points. "sub/../app.apk" is refused although it would end inside. The last name needs
  // its explicit length 9: without it the string would stop at the zero byte and become the valid
  // "app.apk".
  for (const Case& c : std::vector<Case>{
           {"app.apk", inside / "app.apk"},
           {"sub/app.apk", inside / "sub/app.apk"},
           {"./sub/app.apk", inside / "sub/app.apk"},
           {"link-in/app.apk", inside / "sub/app.apk"},
           {"../outside.apk", std::nullopt},
           {"sub/../app.apk", std::nullopt},
           {"sub/../../outside.apk", std::nullopt},
           {(root / "outside.apk").string(), std::nullopt},
           {"/etc/passwd", std::nullopt},
           {"link-out.apk", std::nullopt},
           {"", std::nullopt},
           {".", std::nullopt},
           {std::string("app.apk\0x", 9), std::nullopt},
       }) {
    EXPECT_EQ(UpdateStore::packagePath(folder, c.apk), c.path) << c.apk;
  }
}

// The store on a temporary folder, with the main queue and the worker both run by the test.
class UpdateStoreTest : public ::testing::Test {
 protected:
  // Writing a file creates the folder around it, so the tests start with an existing but otherwise
  // empty Updates folder.
  void SetUp() override { folder.write("Updates/.keep", ""); }

  // The store is returned unstarted, with onChange already set, so the announcement of the first
  // reload is counted too. The callback captures the fixture, which outlives the stores held in
  // test bodies.
  std::shared_ptr<UpdateStore> makeStore(std::optional<fs::path> bundled = std::nullopt) {
    UpdateStore::Options options;
    options.folder = folder / "Updates";
    options.bundledChangelog = std::move(bundled);
    // The queues here are run by the test alone; the watch has its own test below.
    options.watch = false;
    auto made = UpdateStore::make(main, options, worker);
    made->onChange = [this] { ++changes; };
    return made;
  }
  // Runs both queues until neither has work.
  void settle() {
    // The plus sign matters: it runs both queues on each pass, where || would skip the second once
    // the first had work. A worker result posted to the main queue is picked up in the same or the
    // next pass, and the loop ends after a pass in which neither ran anything.
    while (worker->runUntilIdle() + main.runUntilIdle() > 0) {
    }
  }
  // start() and its first reload; the error output of that reload.
  std::string startAndSettle(UpdateStore& store) {
    ::testing::internal::CaptureStderr();
    store.start();
    settle();
    return ::testing::internal::GetCapturedStderr();
  }
  // Calls reload() directly, so no quiet time has to pass on the clock, unlike scheduleReload().
  std::string reloadAndSettle(UpdateStore& store) {
    ::testing::internal::CaptureStderr();
    store.reload();
    settle();
    return ::testing::internal::GetCapturedStderr();
  }
  void put(const std::string& name, const std::string& contents) {
    folder.write("Updates/" + name, contents);
  }

  TempFolder folder{"updates"};
  // Declared before the queues because both are initialized from it.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ManualQueue main{clock, "tessaranth.main"};
  std::shared_ptr<ManualQueue> worker = std::make_shared<ManualQueue>(clock, "tessaranth.updates");
  int changes = 0;
};

TEST_F(UpdateStoreTest, PublishesAMatchingPackageAndSlicesIt) {
  put("latest.json", latest("app.apk"));
  put("app.apk", kPackage);
  auto store = makeStore();
  EXPECT_FALSE(store->phone());  // nothing is read before start()
  const auto log = startAndSettle(*store);
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(store->phone());
  EXPECT_EQ(*store->phone(), (UpdateStore::Release{"1.2", 42, 13, kDigest}));
  EXPECT_NE(log.find("[host] updates: phone 1.2 (42) published, 13 bytes\n"), std::string::npos)
      << log;

  struct Case {
    std::int64_t build;
    std::uint64_t offset;
    std::uint64_t length;
    std::optional<std::string> slice;
  };
  // With 13 bytes, offset 8 and length 100 give the 5 bytes that are left. Offset 1 with the
  // largest length would wrap to 0 if added, so the length has to be limited to the 12 bytes
  // remaining. A build other than the published one gets nothing, even with a valid range.
  for (const Case& c : std::vector<Case>{
           {42, 0, 7, "package"},
           {42, 8, 100, "bytes"},
           {42, 13, 10, ""},  // at the end: empty, not nothing
           {42, 14, 1, std::nullopt},
           {42, 3, 0, ""},
           {42, 1, UINT64_MAX, "ackage bytes"},  // offset + length would wrap
           {42, UINT64_MAX, 1, std::nullopt},
           {41, 0, 7, std::nullopt},
       }) {
    auto slice = store->chunk(c.build, c.offset, c.length);
    EXPECT_EQ(slice.has_value(), c.slice.has_value()) << c.build << " " << c.offset;
    // Presence was compared above; the contents are read just when both sides have a value, since
    // dereferencing an empty optional is undefined.
    if (slice && c.slice) {
      EXPECT_EQ(stringOf(*slice), *c.slice);
    }
  }

  // The same release found again announces nothing.
  put("unrelated.txt", "x");
  EXPECT_EQ(reloadAndSettle(*store), "");
  EXPECT_EQ(changes, 1);

  // Removing latest.json withdraws it, without a log line.
  fs::remove(folder / "Updates/latest.json");
  EXPECT_EQ(reloadAndSettle(*store), "");
  EXPECT_EQ(changes, 2);
  EXPECT_FALSE(store->phone());
  // The build served a moment ago is refused as well: chunks depend on what is published now.
  EXPECT_FALSE(store->chunk(42, 0, 1));
}

TEST_F(UpdateStoreTest, AnEmptyFolderStillAnnouncesTheFirstReloadOnce) {
  auto store = makeStore();
  EXPECT_EQ(startAndSettle(*store), "");
  EXPECT_TRUE(fs::is_directory(folder / "Updates"));
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(store->phone());
  EXPECT_EQ(store->allEntries(), JsonValue::array());
  // Finding nothing a second time is no change, so the count stays at 1.
  reloadAndSettle(*store);
  EXPECT_EQ(changes, 1);
}

TEST_F(UpdateStoreTest, StartCreatesAMissingFolder) {
  fs::remove_all(folder / "Updates");
  auto store = makeStore();
  startAndSettle(*store);
  EXPECT_TRUE(fs::is_directory(folder / "Updates"));
}

TEST_F(UpdateStoreTest, RefusesPackagesThatDoNotMatchOrLieOutside) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string logged;  // empty: no line
  };
  // The right digest in the wrong case: the comparison is exact, so it counts as a mismatch. The
  // cast to unsigned char is what toupper requires for negative char values.
  const std::string upper = [] {
    std::string text = kDigest;
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }();
  // A mismatch and a name outside the folder are logged; a package that is missing or not a
  // regular file, and a malformed latest.json, are passed over silently. The lambdas run later, in
  // the loop, after the folder has been emptied.
  const std::vector<Case> cases = {
      {"upper-case digest",
       [&] {
         put("latest.json", latest("app.apk", upper));
         put("app.apk", kPackage);
       },
       "[host] updates: app.apk doesn't match latest.json; not offering it\n"},
      {"missing package", [&] { put("latest.json", latest("gone.apk")); }, ""},
      {"package is a folder",
       [&] {
         put("latest.json", latest("sub"));
         put("sub/x", "");
       },
       ""},
      {"escaping name",
       [&] {
         put("latest.json", latest("../outside.apk"));
         folder.write("outside.apk", kPackage);
       },
       "[host] updates: ../outside.apk is not a file inside the Updates folder; not offering "
       "it\n"},
      {"absolute name",
       [&] {
         // The full path changes from run to run, so the expected text holds just the end of the
         // log line.
         folder.write("outside.apk", kPackage);
         put("latest.json", latest((folder / "outside.apk").string()));
       },
       " is not a file inside the Updates folder; not offering it\n"},
      {"package is a pipe",
       [&] {
         // Opening a pipe for reading normally blocks until a writer appears, so a store that
         // opened it that way would hang this test.
         put("latest.json", latest("pipe.apk"));
         ASSERT_EQ(::mkfifo((folder / "Updates/pipe.apk").c_str(), 0600), 0);
       },
       ""},
      {"malformed latest.json", [&] { put("latest.json", R"({"version":"1.2"})"); }, ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder / "Updates");
    // The line before removed the folder that SetUp made, so it is made again for the next case.
    folder.write("Updates/.keep", "");
    c.arrange();
    auto store = makeStore();
    const auto log = startAndSettle(*store);
    EXPECT_FALSE(store->phone()) << c.name;
    if (c.logged.empty()) {
      EXPECT_EQ(log, "") << c.name;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
    }
  }
}

TEST_F(UpdateStoreTest, PublishesAPackageInASubfolder) {
  put("latest.json", latest("builds/42/app.apk"));
  put("builds/42/app.apk", kPackage);
  auto store = makeStore();
  startAndSettle(*store);
  ASSERT_TRUE(store->phone());
  EXPECT_EQ(store->phone()->size, 13);
}

TEST_F(UpdateStoreTest, ChangelogOnlyAnnouncesANewFirstBuild) {
  put("changelog.json", changelog(9, "a"));
  auto store = makeStore();
  startAndSettle(*store);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(store->allEntries()[0]["title"], "a");

  put("changelog.json", changelog(9, "b"));
  reloadAndSettle(*store);
  EXPECT_EQ(changes, 1);  // replaced, but not announced
  EXPECT_EQ(store->allEntries()[0]["title"], "b");

  put("changelog.json", changelog(10, "c"));
  reloadAndSettle(*store);
  EXPECT_EQ(changes, 2);

  // One entry that is not an object counts as no entries at all.
  put("changelog.json", R"({"entries":[{"build":11},"x"]})");
  // The first build falls from 10 to 0, which is a change and is announced.
  reloadAndSettle(*store);
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(store->allEntries(), JsonValue::array());
}

TEST_F(UpdateStoreTest, EntriesAfterABuildKeepTheFileOrder) {
  put("changelog.json",
      R"({"entries":[{"build":9},{"build":"7"},{"v":1},{"build":3},{"build":12}]})");
  auto store = makeStore();
  startAndSettle(*store);
  // Compares dumped text, so both the choice of entries and their order are checked.
  auto builds = [&](std::int64_t after) {
    std::vector<std::string> out;
    for (const auto& entry : store->entries(after)) out.push_back(entry.dump());
    return out;
  };
  EXPECT_EQ(builds(0),
            (std::vector<std::string>{R"({"build":9})", R"({"build":3})", R"({"build":12})"}));
  // The bound is strict: 9 and 12 are above 8. The string "7" and the missing build count as 0, so
  // they appear for -1 but not for 0, and nothing is above 12.
  EXPECT_EQ(builds(8), (std::vector<std::string>{R"({"build":9})", R"({"build":12})"}));
  EXPECT_EQ(builds(-1).size(), 5u);  // entries without an integer build count as 0
  EXPECT_EQ(builds(12).size(), 0u);
}

TEST_F(UpdateStoreTest, BundledNotesWinOnlyWithAHigherFirstBuild) {
  folder.write("bundled.json", changelog(20, "bundled"));
  struct Case {
    std::optional<std::string> folderNotes;
    std::string title;
  };
  // The bundled file starts at build 20. It beats 19, loses the tie at 20, and loses to 21.
  // Unreadable or absent folder notes count as first build 0, so it wins there too.
  for (const Case& c : std::vector<Case>{{changelog(19, "folder"), "bundled"},
                                         {changelog(20, "folder"), "folder"},
                                         {changelog(21, "folder"), "folder"},
                                         {"not json", "bundled"},
                                         {std::nullopt, "bundled"}}) {
    // Clears the previous case's file, which the last case would otherwise still see; removing an
    // absent file is no error.
    fs::remove(folder / "Updates/changelog.json");
    if (c.folderNotes) put("changelog.json", *c.folderNotes);
    auto store = makeStore(folder / "bundled.json");
    startAndSettle(*store);
    EXPECT_EQ(store->allEntries()[0]["title"], c.title) << c.folderNotes.value_or("(none)");
  }
}

TEST_F(UpdateStoreTest, ABurstOfEventsReloadsOnce) {
  auto store = makeStore();
  startAndSettle(*store);
  // Each call restarts the 0.4 s quiet time. If the first call's timer kept running, it would fire
  // at 0.4 s, in the round where i is 3, and the worker would have a job. The worker is not run
  // here, so its queue length shows how many reloads were started.
  for (int i = 0; i < 5; ++i) {
    store->scheduleReload();
    main.advance(seconds(0.1));
    EXPECT_EQ(worker->pending(), 0u) << i;
  }
  main.advance(seconds(0.29));  // 0.39 s after the fifth
  EXPECT_EQ(worker->pending(), 0u);
  main.advance(seconds(0.01));
  EXPECT_EQ(worker->pending(), 1u);
}

TEST_F(UpdateStoreTest, OnlyTheNewestReloadIsApplied) {
  put("latest.json", latest("app.apk"));
  put("app.apk", kPackage);
  auto store = makeStore();
  store->start();
  // Running the worker alone leaves its result, which found the release, waiting in the main
  // queue.
  worker->runUntilIdle();  // the first reading is on its way to the main queue
  fs::remove(folder / "Updates/latest.json");
  store->reload();  // a newer reload starts before the first result is applied
  settle();
  EXPECT_FALSE(store->phone());
  // One announcement, from the second reading. Applying the first as well would have published the
  // release and then withdrawn it, giving 2.
  EXPECT_EQ(changes, 1);  // the older result never showed
}

TEST_F(UpdateStoreTest, AResultArrivingAfterTheStoreIsGoneIsDropped) {
  auto store = makeStore();
  store->start();
  // The store goes away while its first reading is still queued; settle() then runs that work
  // without an owner to report to.
  store.reset();
  settle();
  EXPECT_EQ(changes, 0);
}

// The watch on a real folder: the main queue runs on this thread with a manual clock; the
// folder's events and the worker are real, so the test waits for them in real time (bounded)
// before it moves the virtual clock.
TEST(UpdateStoreWatchTest, AFileClosedAfterWritingReloadsAfterTheQuietTime) {
  TempFolder folder("updates");
  auto clock = std::make_shared<ManualClock>();
  MainQueue main(clock);
  UpdateStore::Options options;
  options.folder = folder / "Updates";
  // No worker is passed and the watch option keeps its default, so the store brings its own worker
  // and watches the folder.
  auto store = UpdateStore::make(main, options);
  int changes = 0;
  store->onChange = [&] { ++changes; };
  // Runs the main queue in 5 ms slices without moving the virtual clock. The final done() call
  // lets a condition met in the last slice still count after the 10 s limit.
  auto waitFor = [&](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      main.runFor(std::chrono::milliseconds(5));
    }
    return done();
  };
  store->start();
  ASSERT_TRUE(store->watching());
  ASSERT_TRUE(waitFor([&] { return changes == 1; }));
  // The first reload leaves no timer behind, so a wakeup seen after the next writes comes from a
  // folder event.
  EXPECT_EQ(clock->pendingWakeups(), 0u);

  folder.write("Updates/app.apk", kPackage);
  folder.write("Updates/latest.json", latest("app.apk"));
  ASSERT_TRUE(waitFor([&] { return clock->pendingWakeups() > 0; })) << "no folder event";
  // Later batches of the same writes may still arrive; let them, then move past the quiet time.
  main.runFor(std::chrono::milliseconds(100));
  // The clock stood still while late events came in, so a quiet time restarted by them still ends
  // 0.4 s from here. At 0.39 s nothing may happen, and the short run below gives a wrong early
  // reload the chance to show.
  clock->advance(seconds(0.39));
  main.runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(changes, 1);
  clock->advance(seconds(0.01));
  ASSERT_TRUE(waitFor([&] { return changes == 2; }));
  ASSERT_TRUE(store->phone());
  EXPECT_EQ(store->phone()->build, 42);

  // Rewriting the package in place (no change to the folder's list) is seen too.
  folder.write("Updates/app.apk", "other bytes");
  ASSERT_TRUE(waitFor([&] { return clock->pendingWakeups() > 0; })) << "no close-after-write";
  main.runFor(std::chrono::milliseconds(100));
  clock->advance(seconds(0.4));
  ASSERT_TRUE(waitFor([&] { return changes == 3; }));
  // The new contents no longer match the digest in latest.json, so the release is withdrawn.
  EXPECT_FALSE(store->phone());

  // Removing the folder itself withdraws what was published.
  folder.write("Updates/app.apk", kPackage);
  // Restoring the original bytes publishes the release again, so the removal below has something
  // to withdraw.
  ASSERT_TRUE(waitFor([&] { return clock->pendingWakeups() > 0; }));
  main.runFor(std::chrono::milliseconds(100));
  clock->advance(seconds(0.4));
  ASSERT_TRUE(waitFor([&] { return changes == 4; }));
  ASSERT_TRUE(store->phone());
  fs::remove_all(folder / "Updates");
  ASSERT_TRUE(waitFor([&] { return clock->pendingWakeups() > 0; })) << "no delete event";
  main.runFor(std::chrono::milliseconds(100));
  clock->advance(seconds(0.4));
  ASSERT_TRUE(waitFor([&] { return changes == 5; }));
  EXPECT_FALSE(store->phone());
}

}  // namespace
}  // namespace tessaranth::test
