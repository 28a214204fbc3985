/*
 * Points the Avahi clients of a test process at a private system bus and reads back what is
 * published there. The factories either adopt the fixture's folder or make a new one and run the
 * script on it; files in that folder then carry the outcome, "skip" a reason and "address" the bus
 * address. A factory ends either with unavailable_ set or with useBus() having changed
 * DBUS_SYSTEM_BUS_ADDRESS, which child processes inherit. The destructor puts the variable back
 * and stops a daemon the object owns. browse() parses the lines of avahi-browse, and waitFor()
 * repeats it.
 */
#include "support/test_avahi.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "support/child_process.h"

extern char** environ;

namespace tessaranth::test {
namespace {

std::string script() {
  if (const char* source = std::getenv("TESSARANTH_SOURCE_DIR")) {
    return std::string(source) + "/scripts/test-avahi.sh";
  }
  // Three parents up from this source: tests/support/test_avahi.cc gives tests/support, then
  // tests, then the source root.
  return (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "scripts" /
          "test-avahi.sh")
      .string();
}

// Runs the fixture script and waits for it; true on exit status 0.
bool runScript(const std::string& action, const std::string& directory) {
  const std::string bash = "/bin/bash";
  const std::string path = script();
  // posix_spawn takes pointers to non-const characters, hence the casts; the strings they point
  // into must live until it returns.
  char* argv[] = {const_cast<char*>(bash.c_str()), const_cast<char*>(path.c_str()),
                  const_cast<char*>(action.c_str()), const_cast<char*>(directory.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  // A script ended by a signal has no exit status, so WIFEXITED is asked first and such an end
  // counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Gives the first line without its newline; a missing or empty file gives an empty string, not an
// error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Splits one -p line at ";" (avahi-browse escapes a ";" inside a field as "\059").
std::vector<std::string> fields(const std::string& line) {
  // Starting with one empty field keeps back() valid: "a;b;" gives "a", "b" and "", and an empty
  // line gives one empty field.
  std::vector<std::string> out(1);
  for (char c : line) {
    if (c == ';') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

// Undoes avahi-browse's "\DDD" decimal escapes.
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto digit = [&](std::size_t k) {
      return std::isdigit(static_cast<unsigned char>(text[k])) != 0;
    };
    // Three digits must follow the backslash, else it is copied as it stands. "My\032Box" gives
    // "My Box": 032 is read as decimal 32, and i += 3 with the loop's own step passes all four
    // characters.
    if (text[i] == '\\' && i + 3 < text.size() && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 3))));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The TXT field: "\"a=b\" \"c=d\"".
std::vector<std::string> txtEntries(const std::string& field) {
  std::vector<std::string> out;
  bool inside = false;
  std::string current;
  for (char c : field) {
    if (c == '"') {
      // Unescaping waits until the entry is cut out, so a quote written as "\034" inside a value
      // does not end it. Text outside quotes is dropped, as is an entry whose closing quote is
      // missing.
      if (inside) out.push_back(unescape(current));
      current.clear();
      inside = !inside;
    } else if (inside) {
      current.push_back(c);
    }
  }
  return out;
}

}  // namespace

// owned_ stays false here, so the destructor leaves the shared daemon running for other tests and
// restartDaemon() refuses to touch it.
TestAvahi TestAvahi::fixture() {
  TestAvahi avahi;
  const char* xvfb = std::getenv("TESSARANTH_TEST_XVFB_DIR");
  if (!xvfb) {
    avahi.unavailable_ = "TESSARANTH_TEST_XVFB_DIR is not set (run under ctest)";
    return avahi;
  }
  // The sibling folder: "/b/xvfb" gives "/b/avahi".
  avahi.directory_ = (std::filesystem::path(xvfb).parent_path() / "avahi").string();
  if (std::filesystem::exists(avahi.directory_ + "/skip")) {
    avahi.unavailable_ = readFile(avahi.directory_ + "/skip");
  } else if (!std::filesystem::exists(avahi.directory_ + "/avahi.pid")) {
    avahi.unavailable_ = "the avahi fixture is not running in " + avahi.directory_;
  } else {
    avahi.useBus();
  }
  return avahi;
}

TestAvahi TestAvahi::own(bool daemon) { return started(daemon ? "start" : "start-bus"); }

TestAvahi TestAvahi::pair() { return started("start-pair"); }

TestAvahi TestAvahi::started(const std::string& action) {
  TestAvahi avahi;
  // A writable array, since mkdtemp() puts the chosen name in place of the X's.
  char pattern[] = "/tmp/tessaranth-avahi-XXXXXX";
  if (!::mkdtemp(pattern)) {
    avahi.unavailable_ = "cannot make a folder for the daemon";
    return avahi;
  }
  avahi.directory_ = pattern;
  avahi.owned_ = true;
  if (!runScript(action, avahi.directory_)) {
    avahi.unavailable_ = "the Avahi daemon did not start (see " + avahi.directory_ + ")";
  } else if (std::filesystem::exists(avahi.directory_ + "/skip")) {
    avahi.unavailable_ = readFile(avahi.directory_ + "/skip");
  } else {
    avahi.useBus();
  }
  return avahi;
}

// Both flags are cleared in the source, so only the new object restores the variable and stops the
// daemon; otherwise the moved-from object's destructor would do both too early.
TestAvahi::TestAvahi(TestAvahi&& other) noexcept
    : directory_(std::move(other.directory_)),
      owned_(std::exchange(other.owned_, false)),
      unavailable_(std::move(other.unavailable_)),
      previousAddress_(std::move(other.previousAddress_)),
      addressSet_(std::exchange(other.addressSet_, false)) {}

TestAvahi::~TestAvahi() {
  if (addressSet_) {
    // No saved value means the variable was not set before, so it is removed again rather than
    // left empty.
    if (previousAddress_) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
  }
  if (owned_) {
    // The script is given the folder, so it has to run before the folder is removed.
    runScript("stop", directory_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

// Runs at most once per object: a second call would save the private address as the previous one,
// and the destructor would then restore the wrong bus.
void TestAvahi::useBus() {
  if (const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previousAddress_ = previous;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", readFile(directory_ + "/address").c_str(), 1);
  addressSet_ = true;
}

bool TestAvahi::restartDaemon() {
  return owned_ && !unavailable_ && runScript("restart-daemon", directory_);
}

std::vector<TestAvahi::Record> TestAvahi::browse(const std::string& type) const {
  std::vector<Record> records;
  if (unavailable_) return records;
  // -r resolves each service, -t ends the program once the known ones are listed, and -p gives the
  // ";" format that fields() splits.
  auto process = ChildProcess::spawn({"/usr/bin/avahi-browse", "-rtp", type});
  if (!process) return records;
  while (auto line = process->readLine(std::chrono::seconds(10))) {
    auto parts = fields(*line);
    // Lines such as "+" announce a service without its address and are passed over. The fields
    // used are 3 name, 6 host, 7 address, 8 port and 9 TXT, so at least ten are needed. One
    // service may give several records, one for each interface and protocol.
    if (parts.size() < 10 || parts[0] != "=") continue;
    Record record;
    record.name = unescape(parts[3]);
    record.host = parts[6];
    record.address = parts[7];
    record.port = std::atoi(parts[8].c_str());
    record.txt = txtEntries(parts[9]);
    records.push_back(std::move(record));
  }
  return records;
}

std::optional<ChildProcess> TestAvahi::publishOnOtherMachine(const std::string& name,
                                                             const std::string& type,
                                                             int port) const {
  // The file "address-b" is what tells a pair from a single daemon.
  if (unavailable_ || !std::filesystem::exists(directory_ + "/address-b")) return std::nullopt;
  // The variable points at the second bus just around the spawn, then goes back to this object's
  // bus, not to previousAddress_, so later browses still ask the first machine.
  const std::string ours = readFile(directory_ + "/address");
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", readFile(directory_ + "/address-b").c_str(), 1);
  auto process =
      ChildProcess::spawn({"/usr/bin/avahi-publish", "-s", name, type, std::to_string(port)});
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ours.c_str(), 1);
  return process;
}

std::optional<TestAvahi::Record> TestAvahi::waitFor(const std::string& type,
                                                    const std::string& name,
                                                    std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Browses at least once, even with a zero timeout. The deadline is checked between browses, so a
  // slow one can run past it.
  do {
    for (auto& record : browse(type)) {
      if (record.name == name) return record;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

}  // namespace tessaranth::test
