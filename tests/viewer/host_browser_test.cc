/*
 * Checks how service discovery results become the list of nearby computers. A fake service browser
 * stands in for the network: start() hands it two callbacks, and tests call these, or update()
 * directly, with results of their own. Each update replaces the list: entries without a valid id
 * and this computer itself are dropped, duplicates are merged by id, and the rest is sorted by
 * name and cut to a maximum. Only a list that differs from the last one is reported through
 * onChange, while onFailed reports a change between failing and working.
 */
#include "viewer/host_browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/manual_queue.h"

namespace tessaranth::test {
namespace {

// Valid ids are 32 characters long. This one is given to the browser as its own and must never be
// listed.
const std::string kOwnId = "0123456789abcdef0123456789abcdef";
const std::string kAlpha = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kBeta = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kGamma = "cccccccccccccccccccccccccccccccc";

using Txt = std::vector<std::pair<std::string, std::string>>;

// Builds one discovery result. The defaults describe an ordinary IPv4 host, so a test spells out
// only what it is about; the port is fixed at 52701.
ServiceInstance result(std::string name, Txt txt, std::string address = "192.168.1.20",
                       int interface = 2, std::string interfaceName = "eth0") {
  return ServiceInstance{std::move(name), interface,          std::move(interfaceName),
                         std::move(txt),  std::move(address), 52701};
}

std::string upper(std::string text) {
  // toupper is undefined for negative values, which a plain char above 127 can be, so each
  // character goes through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Browsing as a test scripts it: counts its starts and hands out the callbacks.
class FakeServiceBrowser final : public ServiceBrowser {
 public:
  // Keeps the callbacks for the test to call. They are empty until the browser is started, and
  // calling an empty std::function throws.
  void start(const std::string& type, std::function<void(Results)> onResults,
             std::function<void(const std::string&)> onFailure) override {
    types.push_back(type);
    results = std::move(onResults);
    failure = std::move(onFailure);
  }
  std::vector<std::string> types;
  std::function<void(Results)> results;
  std::function<void(const std::string&)> failure;
};

class HostBrowserTest : public ::testing::Test {
 protected:
  HostBrowserTest() {
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    // The factory returns the fixture's own fake, so the test and the browser work on the same
    // object, and made counts how often one was asked for.
    browser = HostBrowser::make(main, kOwnId, [this](Executor&) {
      ++made;
      return fake;
    });
    // Keeps each reported list, so the size of changes is the number of reports and back() is the
    // latest list.
    browser->onChange = [this](const std::vector<NearbyComputer>& list) {
      changes.push_back(list);
    };
  }
  ~HostBrowserTest() override { ::unsetenv("LC_ALL"); }

  ManualQueue main;
  std::shared_ptr<FakeServiceBrowser> fake = std::make_shared<FakeServiceBrowser>();
  int made = 0;
  std::shared_ptr<HostBrowser> browser;
  std::vector<std::vector<NearbyComputer>> changes;
};

TEST_F(HostBrowserTest, StartingTwiceBrowsesOnce) {
  browser->start();
  browser->start();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(fake->types, std::vector<std::string>{"_tessaranth._tcp"});
  fake->results({result("Studio", {{"id", kAlpha}, {"n", "Studio"}})});
  ASSERT_EQ(changes.size(), 1u);
  // The list handed to onChange and the one nearby() returns must be the same.
  EXPECT_EQ(browser->nearby(), changes.back());
  // A failure leaves the list as it was.
  fake->failure("Daemon not running");
  EXPECT_EQ(browser->nearby().size(), 1u);
}

TEST_F(HostBrowserTest, AFailureIsPublishedUntilBrowsingReportsAgain) {
  std::vector<bool> heard;
  browser->onFailed = [&](bool failed) { heard.push_back(failed); };
  browser->start();
  EXPECT_FALSE(browser->failed());
  fake->failure("Daemon not running");
  EXPECT_TRUE(browser->failed());
  // A second word of the same failure changes nothing.
  fake->failure("Daemon not running");
  // Two failures in a row, one report: only the change from working to failing is heard.
  EXPECT_EQ(heard, std::vector<bool>{true});

  // The daemon started: its first report, with nothing found yet, says browsing works again.
  fake->results({});
  EXPECT_FALSE(browser->failed());
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  // The list was empty before and still is, so recovery is heard through onFailed alone.
  EXPECT_TRUE(changes.empty());
}

TEST_F(HostBrowserTest, ResultsBecomeOneSortedEntryPerHost) {
  struct Case {
    const char* name;
    ServiceBrowser::Results results;
    // id, name pairs in list order.
    std::vector<std::pair<std::string, std::string>> listed;
  };
  const std::string instanceOnly = "Build Box";
  // The limits are tested from both sides: substr(1) leaves 31 characters and the added "b" makes
  // 33. The id with \xff is again 32 bytes long, so it cannot be dropped for its length. In the
  // cleaned instance name the bad byte becomes EF BF BD, the UTF-8 form of U+FFFD.
  const Case cases[] = {
      {"an upper-case id is kept in lower case",
       {result("x", {{"id", upper(kAlpha)}, {"n", "Studio"}})},
       {{kAlpha, "Studio"}}},
      {"ids of 31 and 33 characters are not listed",
       {result("x", {{"id", kAlpha.substr(1)}, {"n", "short"}}),
        result("y", {{"id", kBeta + "b"}, {"n", "long"}})},
       {}},
      {"this computer is left out, also in upper case",
       {result("me", {{"id", upper(kOwnId)}}), result("other", {{"id", kBeta}, {"n", "Other"}})},
       {{kBeta, "Other"}}},
      {"no id, or an id without a value, is not listed",
       {result("x", {{"n", "No id"}}), result("y", {{"idx", kAlpha}})},
       {}},
      {"a missing or empty n gives the instance name",
       {result(instanceOnly, {{"id", kAlpha}}), result("Empty", {{"id", kBeta}, {"n", ""}})},
       {{kAlpha, "Build Box"}, {kBeta, "Empty"}}},
      {"alpha, Beta and gamma: letter case is ignored",
       {result("1", {{"id", kGamma}, {"n", "gamma"}}), result("2", {{"id", kBeta}, {"n", "Beta"}}),
        result("3", {{"id", kAlpha}, {"n", "alpha"}})},
       {{kAlpha, "alpha"}, {kBeta, "Beta"}, {kGamma, "gamma"}}},
      {"keys in any letter case; the first entry of a key counts",
       {result("x", {{"ID", kAlpha}, {"N", "First"}, {"n", "Second"}})},
       {{kAlpha, "First"}}},
      {"a name that is not UTF-8 counts as missing",
       {result("Fallback", {{"id", kAlpha}, {"n", "\xff\xfe"}})},
       {{kAlpha, "Fallback"}}},
      {"an instance name that is not UTF-8 is cleaned",
       {result("Bad\xffName", {{"id", kAlpha}})},
       {{kAlpha, "Bad\xef\xbf\xbdName"}}},
      {"an id that is not UTF-8 is not listed",
       {result("x", {{"id", "\xff" + kAlpha.substr(1)}})},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the list between cases, so entries left from the previous one cannot satisfy the
    // next.
    browser->update({});
    browser->update(c.results);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& computer : browser->nearby()) listed.emplace_back(computer.id, computer.name);
    EXPECT_EQ(listed, c.listed);
  }
}

TEST_F(HostBrowserTest, AHostOnTwoInterfacesIsListedOnceWithItsFirstAddress) {
  // The IPv6 result comes first and wins although an IPv4 one follows: arrival order decides, not
  // the address family. The next update reverses the families to show the same.
  browser->update({result("Studio", {{"id", kAlpha}}, "fe80::1", 3, "wlan0"),
                   result("Studio", {{"id", kAlpha}}, "192.168.1.20", 2, "eth0")});
  ASSERT_EQ(browser->nearby().size(), 1u);
  // Link-local: the interface it was seen on is part of the address.
  EXPECT_EQ(browser->nearby()[0].endpoint.text(), "[fe80::1%wlan0]:52701");

  browser->update({result("Studio", {{"id", kAlpha}}, "192.168.1.20", 2, "eth0"),
                   result("Studio", {{"id", kAlpha}}, "2001:db8::5", 2, "eth0")});
  EXPECT_EQ(browser->nearby()[0].endpoint.text(), "192.168.1.20:52701");
  // A global IPv6 address is shown without an interface, unlike the link-local one above.
  browser->update({result("Studio", {{"id", kAlpha}}, "2001:db8::5", 2, "eth0")});
  EXPECT_EQ(browser->nearby()[0].endpoint.text(), "[2001:db8::5]:52701");
}

TEST_F(HostBrowserTest, TheSystemComesFromOsAndDesktop) {
  // With no n key the names fall back to a, b and c, which fixes the order for the indexes below.
  // Letter case in os and desktop is ignored, a missing os counts as a Mac, and a Mac's desktop
  // value is dropped.
  browser->update({result("a", {{"id", kAlpha}, {"os", "Linux"}, {"desktop", "GNOME"}}),
                   result("b", {{"id", kBeta}}),
                   result("c", {{"id", kGamma}, {"os", "macos"}, {"desktop", "x"}})});
  ASSERT_EQ(browser->nearby().size(), 3u);
  EXPECT_EQ(browser->nearby()[0].system, (HostSystem{HostSystem::OS::linux, "gnome"}));
  EXPECT_EQ(browser->nearby()[1].system, HostSystem::mac());
  EXPECT_EQ(browser->nearby()[2].system, HostSystem::mac());
}

TEST_F(HostBrowserTest, OnlyAChangedListIsReported) {
  browser->update({result("a", {{"id", kAlpha}, {"n", "alpha"}})});
  ASSERT_EQ(changes.size(), 1u);
  // A new result without an id, and the same result again: the same list.
  browser->update({result("a", {{"id", kAlpha}, {"n", "alpha"}}), result("z", {{"v", "1"}})});
  browser->update({result("a", {{"id", kAlpha}, {"n", "alpha"}})});
  EXPECT_EQ(changes.size(), 1u);
  // A new port is a change.
  auto moved = result("a", {{"id", kAlpha}, {"n", "alpha"}});
  // Id and name stay the same, so only the endpoint can make the lists differ.
  moved.port = 52702;
  browser->update({moved});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes.back()[0].endpoint.port, 52702);
  // Losing the last host is a change too and is reported as an empty list.
  browser->update({});
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_TRUE(changes.back().empty());
}

TEST_F(HostBrowserTest, KeepsTheFirstSixtyFourByName) {
  ServiceBrowser::Results results;
  for (int i = 0; i < 70; ++i) {
    char id[33];
    // 32 digits and the terminating null fill the 33 bytes exactly. Counting from 1 gives each
    // host its own id, so none are merged.
    std::snprintf(id, sizeof id, "%032x", i + 1);
    char name[16];
    // Names run backwards, from host 069 to host 000, so the list must be sorted before it is cut.
    // Cutting the first 64 arrivals would keep host 006 to host 069, and front() would not be host
    // 000.
    std::snprintf(name, sizeof name, "host %03d", 69 - i);
    results.push_back(result("x", {{"id", id}, {"n", name}}));
  }
  browser->update(results);
  ASSERT_EQ(browser->nearby().size(), HostBrowser::kMaxNearby);
  EXPECT_EQ(browser->nearby().front().name, "host 000");
  EXPECT_EQ(browser->nearby().back().name, "host 063");
}

}  // namespace
}  // namespace tessaranth::test
