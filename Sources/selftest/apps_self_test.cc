/*
 * Checks the app messages, icon keys, app order and the scan for installed apps, first on fixed
 * data and then on the machine itself. The fixed cases compare encoded bytes, parsed fields or
 * sorted ids with values written out here. The scan builds a small tree of desktop entries in a
 * folder of its own, runs over it and checks what was found after the folder has gone. The real
 * run uses the functions in `Live` to scan the actual folders, then draws one icon and reads its
 * size from the PNG header. Failures while preparing data are swallowed and show as failed cases.
 */
#include "selftest/apps_self_test.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include "platform/key_file.h"
#include "selftest/fixture_folder.h"
#include "services/app_icon_key.h"
#include "wire/json.h"
#include "wire/wire_error.h"

namespace tessaranth::AppsSelfTest {
namespace {

namespace fs = std::filesystem;

// A JSON payload read back as an array; an empty one when it is none.
JsonValue arrayOf(ByteView payload) {
  auto value = parseJson(payload);
  if (!value || !value->is_array()) return JsonValue::array();
  return std::move(*value);
}

// The first element of an array when it is an object; an empty object otherwise.
JsonValue firstObject(const JsonValue& array) {
  // The type is checked before front() is called, which must not be done on an empty array.
  if (!array.is_array() || array.empty() || !array.front().is_object()) return JsonValue::object();
  return array.front();
}

// Tests the type before reading, so a missing key or a value of another type gives false where
// get() would throw.
bool hasText(const JsonValue& object, const char* key, const std::string& text) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() && found->get<std::string>() == text;
}

// A number written with a fraction, such as 7.0, does not count as an integer here.
bool hasInteger(const JsonValue& object, const char* key, std::int64_t number) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() &&
         found->get<std::int64_t>() == number;
}

bool hasTrue(const JsonValue& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>();
}

// Ids as the labels show them: ["a", "b"]; [] for none.
std::string quotedList(const std::vector<std::string>& texts) {
  std::string text = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + texts[i] + "\"";
  }
  return text + "]";
}

// The scan's fixtures, made through POSIX calls whose failures are ignored: what did not come
// into being shows in the scan's cases.
void makeFolders(const fs::path& folder) {
  // Makes each level in turn: for "/a/b" it tries "/", "/a" and "/a/b". Levels that exist already
  // just fail, which does no harm.
  fs::path partial;
  for (const fs::path& part : folder) {
    partial /= part;
    ::mkdir(partial.c_str(), 0700);
  }
}

void writeFile(const fs::path& file, const std::string& text) {
  makeFolders(file.parent_path());
  // O_NOFOLLOW makes the open fail when the file itself is a link, so nothing is written through
  // one.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::size_t written = 0;
  // A write may take only part of the text, so the loop goes on from `written`. An interrupted
  // call is repeated; any other failure ends the loop and leaves the file short.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// A desktop entry of these lines after the group header.
void entry(const fs::path& file, const std::vector<std::string>& lines) {
  std::string text = "[Desktop Entry]\n";
  for (const std::string& line : lines) text += line + "\n";
  writeFile(file, text);
}

// The app scanned first: its icon key carries this modification time.
constexpr std::int64_t kAlphaTime = 1700000000;

void makeScanFixtures(const fs::path& d) {
  // Found: the first entry of its id, with a fixed time for its icon key.
  entry(d / "one/com.test.alpha.desktop", {"Type=Application", "Name=Alpha", "Exec=alpha"});
  // The first value is the access time, the second the modification time. They are set after the
  // entry is written, because writing would move the modification time again.
  const struct timespec times[2] = {{kAlphaTime, 0}, {kAlphaTime, 0}};
  ::utimensat(AT_FDCWD, (d / "one/com.test.alpha.desktop").c_str(), times, 0);
  // Skipped: not for the menus.
  entry(d / "one/com.test.inner.desktop",
        {"Type=Application", "Name=Inner", "Exec=inner", "NoDisplay=true"});
  // Found one folder down, the folder in its id.
  entry(d / "one/utilities/com.test.beta.desktop", {"Type=Application", "Name=Beta", "Exec=beta"});
  // Skipped: no application.
  entry(d / "one/com.test.agent.desktop", {"Type=Service", "Name=Agent", "Exec=agent"});
  // Skipped: nothing to run.
  entry(d / "one/com.test.broken.desktop", {"Type=Application", "Name=Broken"});
  // Skipped: a dot folder is not entered.
  entry(d / "one/.hidden/com.test.gamma.desktop", {"Type=Application", "Name=Gamma", "Exec=gamma"});
  // Skipped: five levels below its folder.
  entry(d / "one/a/b/c/d/com.test.deep.desktop", {"Type=Application", "Name=Deep", "Exec=deep"});
  // Skipped: the id was found in the earlier folder.
  entry(d / "two/com.test.alpha.desktop", {"Type=Application", "Name=Alpha", "Exec=alpha-0.9"});
  // A plain entry that only the second folder has: it shows that the scan goes on past the first
  // one.
  entry(d / "two/com.test.zeta.desktop", {"Type=Application", "Name=Zeta", "Exec=zeta"});
  // Found: its TryExec is there.
  entry(d / "two/com.test.flagged.desktop",
        {"Type=Application", "Name=Flagged", "Exec=flagged", "TryExec=/bin/sh"});
  // Found: an ordinary folder below the first.
  entry(d / "one/group/com.test.inside.desktop",
        {"Type=Application", "Name=Inside", "Exec=inside"});
  // Found once, through the link (the folder "elsewhere" is walked by nobody).
  entry(d / "elsewhere/target.desktop", {"Type=Application", "Name=Linked", "Exec=linked"});
  ::symlink("../elsewhere/target.desktop", (d / "two/com.test.linked.desktop").c_str());
  // Neither: the first entry of an id hides the app, also from a later folder.
  entry(d / "one/com.test.gone.desktop",
        {"Type=Application", "Name=Gone", "Exec=gone", "Hidden=true"});
  entry(d / "two/com.test.gone.desktop", {"Type=Application", "Name=Gone", "Exec=gone"});
}

// The scan's fixed context: no desktops, the "C" locale, this PATH, the root collation.
InstalledApps::Context scanContext() {
  // Everything but the search path is fixed, so neither the user's language nor the sort rules of
  // the session can change the expected names and order.
  InstalledApps::Context context;
  context.locales = KeyFile::localeVariants("C");
  context.searchPath = InstalledApps::Context::fromEnvironment().searchPath;
  context.collation = "";
  return context;
}

// This executable, for the generic icon.
fs::path ownExecutable() {
  // The overload with an error code does not throw. If the link cannot be read, the link's own
  // path is used instead.
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path("/proc/self/exe") : path;
}

}  // namespace

// Sets only `draw`; the other functions that real() calls, `roots` and `context`, keep what a new
// Live holds. The painter is asked for at each draw, not when this is made.
Live Live::system() {
  Live live;
  live.draw = [](const fs::path& path, int side) {
    return AppIconPainter::forSession().draw(path, side);
  };
  return live;
}

// Relies on the fixed start of a PNG: 8 bytes of signature, 4 of length, the type "IHDR" at 12,
// the width at 16 and the height at 20. Only this start is checked, not the rest of the picture.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(
    const std::vector<std::uint8_t>& png) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::uint8_t kHeader[] = {'I', 'H', 'D', 'R'};
  // The length has to be tested first: the comparisons and word(20) read up to byte 23 without a
  // check of their own.
  if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()) ||
      !std::equal(std::begin(kHeader), std::end(kHeader), png.begin() + 12)) {
    return std::nullopt;
  }
  // Puts four bytes together with the highest first: 00 00 00 80 gives 128. Each is widened before
  // the shift, so that the top byte cannot overflow a signed int.
  auto word = [&](std::size_t at) {
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 |
           std::uint32_t{png[at + 2]} << 8 | std::uint32_t{png[at + 3]};
  };
  return std::pair{word(16), word(20)};
}

// The round trip parses the bytes that the first case left in `encoded`, so these two must stay in
// this order. `parts` supplies only the encoding of the running list; the other messages are
// checked directly.
void wire(const Check& check, const Parts& parts) {
  const Bytes picture{0x89, 0x50};
  Bytes encoded;
  check(outcomeOf([&] {
          encoded = AppsMsg::icon("a.b@1", picture);
          // Two bytes of length, 0x0005, then the five characters of "a.b@1" and the picture,
          // which has no length of its own and runs to the end.
          return encoded == Bytes{0x00, 0x05, 0x61, 0x2E, 0x62, 0x40, 0x31, 0x89, 0x50};
        }),
        "apps: icon encoding");
  check(outcomeOf([&] {
          const AppIcon icon = AppsMsg::parseIcon(encoded);
          return icon.key == "a.b@1" && icon.png == picture;
        }),
        "apps: icon round trip");
  // The length announces 9 bytes of key but only one follows. Only a WireError counts as the right
  // refusal; a parse that returns fails the case.
  check(outcomeOf([&] {
          try {
            AppsMsg::parseIcon(Bytes{0x00, 0x09, 0x61});
          } catch (const WireError&) {
            return true;
          }
          return false;
        }),
        "apps: short icon rejected");

  const RunningAppInfo safari{"com.apple.Safari", "Safari", 42, true, false, "k"};
  const std::vector<RunningAppInfo> first{safari};
  // Built separately with equal values, so the "same bytes" case compares two lists and not one
  // with itself.
  const std::vector<RunningAppInfo> second{
      RunningAppInfo{"com.apple.Safari", "Safari", 42, true, false, "k"}};
  check(outcomeOf([&] {
          return stringOf(parts.running(first)) ==
                 R"([{"active":true,"bundleId":"com.apple.Safari","hidden":false,)"
                 R"("iconKey":"k","name":"Safari","pid":42}])";
        }),
        "apps: running list json");
  check(outcomeOf([&] { return parts.running(first) == parts.running(second); }),
        "apps: same list, same bytes");

  // Read back as JSON and checked by field, so unlike the running list this case does not fix the
  // order of the keys.
  check(outcomeOf([&] {
          const InstalledAppInfo notes{"com.apple.Notes", "Notes", "/System/Applications/Notes.app",
                                       "n@1"};
          const JsonValue read = firstObject(arrayOf(AppsMsg::installed({notes})));
          return hasText(read, "path", "/System/Applications/Notes.app") &&
                 hasText(read, "iconKey", "n@1");
        }),
        "apps: installed list json");
  check(outcomeOf([&] {
          const JsonValue read = jsonObject(AppsMsg::windows(7, "b", "B", {{2, "Doc", true}}));
          const auto windows = read.find("windows");
          // Checked before the iterator is used; a missing "windows" fails the case here.
          if (windows == read.end()) return false;
          const JsonValue window = firstObject(*windows);
          return hasInteger(read, "pid", 7) && hasInteger(window, "n", 2) &&
                 hasText(window, "title", "Doc") && hasTrue(window, "minimized");
        }),
        "apps: windows json");
  // Also makes sure that no "message" is added when the result has none.
  check(outcomeOf([&] {
          JsonValue result = JsonValue::object();
          result["op"] = "quit";
          result["name"] = "Safari";
          result["ok"] = true;
          result["logged"] = true;
          const JsonValue read = jsonObject(AppsMsg::json(result));
          return hasText(read, "op", "quit") && hasTrue(read, "logged") &&
                 !read.contains("message");
        }),
        "apps: result json");

  check(outcomeOf([&] {
          const AppRequest request = AppRequest::fromJson(jsonObject(
              bytesOf(R"({"pid":123,"bundleId":"com.apple.Safari","n":2,"title":"Docs"})")));
          return request == AppRequest{123, "com.apple.Safari", std::nullopt, 2, "Docs"};
        }),
        "apps: request parse");
  // A pid of 0 and an empty bundle id must be read as absent, not as values, so only the path is
  // left.
  check(outcomeOf([&] {
          const AppRequest request = AppRequest::fromJson(
              jsonObject(bytesOf(R"({"pid":0,"bundleId":"","path":"/Applications/Notes.app"})")));
          return request == AppRequest{std::nullopt, std::nullopt, "/Applications/Notes.app",
                                       std::nullopt, std::nullopt};
        }),
        "apps: empty fields are absent");
  // The repeated "a" collapses in the set, and the number 3 is skipped without making the whole
  // request fail.
  check(outcomeOf([&] {
          const AppsSubscription subscription =
              AppsSubscription::fromJson(jsonObject(bytesOf(R"({"have":["a","b","a",3]})")));
          return subscription.have == std::set<std::string>{"a", "b"};
        }),
        "apps: subscription keys");
  check(outcomeOf([&] { return AppsSubscription::fromJson(JsonValue::object()).have.empty(); }),
        "apps: subscription without keys");
}

void keys(const Check& check) {
  check(outcomeOf([] {
          // The form is id, "@", version, "+", build. The path has no part in it as long as there
          // is an id.
          return AppIconKey::make("com.apple.Safari", "18.2", "20620.1.16", "/x") ==
                 "com.apple.Safari@18.2+20620.1.16";
        }),
        "apps: icon key has the version");
  check(outcomeOf([] { return AppIconKey::make("com.x", "1.0", "1.0", "/x") == "com.x@1.0"; }),
        "apps: version once");
  // A version of spaces only counts as missing, and without version and build the "@" goes too.
  check(outcomeOf([] { return AppIconKey::make("com.x", " ", std::nullopt, "/x") == "com.x"; }),
        "apps: no version");
  check(outcomeOf([] {
          return AppIconKey::make(std::nullopt, std::nullopt, std::nullopt,
                                  "/Applications/Foo.app") == "path:/Applications/Foo.app";
        }),
        "apps: no bundle id uses the path");
  // The build is the same in both, so it is the version alone that has to make the keys differ.
  check(outcomeOf([] {
          return AppIconKey::make("com.x", "2.0", "1", "/x") !=
                 AppIconKey::make("com.x", "2.1", "1", "/x");
        }),
        "apps: new version, new key");
}

void order(const Check& check, const Parts& parts) {
  // A process id and its launch time in seconds, when known.
  struct Launch {
    std::int32_t pid;
    std::optional<double> launched;
  };
  // Only the distances between the launch times matter; the current time is just a realistic
  // starting point.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // 50 was launched last, and 60 has no launch time, so it belongs behind all that do.
  const std::vector<Launch> apps = {{10, now},     {20, now + 1}, {30, now + 2},
                                    {40, now + 3}, {50, now + 4}, {60, std::nullopt}};
  auto pids = [&](std::optional<std::int32_t> front, const std::vector<std::int32_t>& recent) {
    const auto sorted = AppOrder::sorted(
        apps, [](const Launch& app) { return app.pid; },
        [](const Launch& app) { return app.launched; }, front, recent);
    std::vector<std::int32_t> ids;
    for (const Launch& app : sorted) ids.push_back(app.pid);
    return ids;
  };
  // 30 is in front. Of the recent ones come 20 and 10; 99 is not among the apps and the second 20
  // is a repeat. The rest follow by launch, 50 before 40, and 60 ends the list.
  check(outcomeOf([&] {
          return pids(30, {20, 99, 10, 20}) == std::vector<std::int32_t>{30, 20, 10, 50, 40, 60};
        }),
        "apps: front, then recent, then newest launch");
  check(outcomeOf([&] {
          return pids(std::nullopt, {}) == std::vector<std::int32_t>{50, 40, 30, 20, 10, 60};
        }),
        "apps: no history, newest first");
  // 3 is taken from its old place before it goes to the front, so it does not appear twice.
  check(outcomeOf([&] {
          return parts.touched({1, 2, 3}, 3, 64) == std::vector<std::int32_t>{3, 1, 2};
        }),
        "apps: activation moves to the front");
  // Adding 4 makes four entries; the limit of 3 drops the oldest, which is 3.
  check(outcomeOf([&] {
          return parts.touched({1, 2, 3}, 4, 3) == std::vector<std::int32_t>{4, 1, 2};
        }),
        "apps: history is capped");
}

// Only the finding happens inside the block; the cases run after it on the copied results, also
// when nothing was found.
void scan(const Check& check, const Parts& parts, const FolderReport& report) {
  std::vector<InstalledAppInfo> found;
  // The folder goes with everything in it when this block is left, whatever happened inside.
  try {
    const FixtureFolder folder(kFolderPrefix, report);
    const fs::path& d = folder.path();
    makeScanFixtures(d);
    // The folder "missing" is never made, so the scan has to pass over a root that does not exist
    // and still return the rest.
    found = parts.scan(ApplicationFolders({d / "one", d / "two", d / "missing"}), scanContext());
  } catch (...) {
    // A folder that could not be made, or a scan that threw: the cases below fail.
  }
  std::vector<std::string> ids;
  for (const InstalledAppInfo& app : found) ids.push_back(app.bundleId);
  // The order follows the names, Alpha, Beta, Flagged, Inside, Linked, Zeta, and not the folders:
  // Flagged comes from "two", Inside from "one". An entry in a subfolder gets that folder and a
  // "-" before its id.
  const std::vector<std::string> expected = {"com.test.alpha",   "utilities-com.test.beta",
                                             "com.test.flagged", "group-com.test.inside",
                                             "com.test.linked",  "com.test.zeta"};
  check(ids == expected, "apps: scan finds apps in folders, once each (" + quotedList(ids) + ")");
  // The list is sorted by name, so Alpha is its front; the end of the path shows that the copy in
  // "one" was taken, not the one in "two".
  check(!found.empty() && found.front().name == "Alpha" &&
            std::string_view(found.front().path).ends_with("one/com.test.alpha.desktop"),
        "apps: first folder wins, name without .app");
  // The part after "@" is the modification time that the fixture set, here
  // "com.test.alpha@1700000000".
  check(!found.empty() && found.front().iconKey == "com.test.alpha@" + std::to_string(kAlphaTime),
        "apps: scanned icon key");
}

// Runs on the machine's own folders, so its outcome depends on what is installed; where nothing
// can be expected it reports a skip instead of a failure.
void real(const Check& check, const Print& print, const Skip& skip, const Live& live,
          const Parts& parts) {
  // Kept outside the try block, so that the calculator can still be looked up when the scan itself
  // throws.
  std::optional<ApplicationFolders> roots;
  std::vector<InstalledAppInfo> apps;
  const auto start = std::chrono::steady_clock::now();
  try {
    roots = live.roots();
    apps = parts.scan(*roots, live.context());
  } catch (...) {
    // Counts as nothing found: the cases below say so.
  }
  // Covers fetching the folders and the context as well as the scan.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  print("selftest: " + std::to_string(apps.size()) + " installed apps on this Mac, scanned in " +
        std::to_string(took.count()) + " ms");

  // The first calculator with an entry in the folders stands for the system's own one.
  std::optional<std::string> calculator;
  std::optional<fs::path> calculatorFile;
  if (roots) {
    for (const std::string& id : calculators()) {
      std::optional<fs::path> file;
      // A lookup that throws for one id leaves `file` empty, and the loop goes on to the next.
      try {
        file = roots->find(id);
      } catch (...) {
      }
      if (file) {
        calculator = id;
        calculatorFile = file;
        break;
      }
    }
  }
  const std::string calculatorLabel = "apps: the real scan finds Calculator";
  // The scan is held to the calculator only when its entry was found by a direct lookup; an entry
  // that the scan then misses is a failure, while no entry at all is a skip.
  if (calculator) {
    check(std::any_of(apps.begin(), apps.end(),
                      [&](const InstalledAppInfo& app) { return app.bundleId == *calculator; }),
          calculatorLabel);
  } else {
    skip(calculatorLabel, "no calculator installed");
  }
  skip("apps: the real scan finds Safari", "no Safari on Linux");

  std::optional<AppIconPainter::Png> png;
  try {
    // Without a calculator the test's own program is drawn, so the size can be checked on any
    // machine. An empty `draw` leaves `png` unset, which fails the case below.
    if (live.draw) png = live.draw(calculatorFile.value_or(ownExecutable()), 128);
  } catch (...) {
    png.reset();
  }
  const auto size = png ? pngSize(*png) : std::nullopt;
  // A missing or unreadable picture gives nullopt, which equals no pair of sizes, so the case
  // fails; without a picture the label shows 0 bytes.
  check(size == std::pair<std::uint32_t, std::uint32_t>{128, 128},
        "apps: icon drawn at 128 px (" + std::to_string(png ? png->size() : 0) + " bytes)");
}

}  // namespace tessaranth::AppsSelfTest
