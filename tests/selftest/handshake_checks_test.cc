// The handshake group on the real session and test host, and on hosts that are wrong on purpose;
// its folder is gone afterwards either way.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "selftest/test_host.h"
#include "selftest/viewer_self_test.h"
#include "support/recorded_checks.h"
#include "wire/pairing_store.h"

namespace tessaranth::test {
namespace {

using namespace ViewerSelfTest;

// Hands the handshake group a factory for its host and looks at the labels, verdicts and folders
// that come out. The watching factory notes the folder the group passes in and builds the chosen
// host class there, so a test can look for the folder again once the group has returned. The real
// host must give exactly these labels in this order. The broken hosts and the throwing factory are
// held to the same number of cases, so a failure may not cut the group short.
const std::vector<std::string> kLabels = {
    "handshake: pairing verified (ok)",
    "handshake: PAIRED carries the device key",
    "handshake: HOST_INFO with caps",
    "handshake: paired link, PING → PONG (ok)",
    "handshake: no PAIRED when already paired",
    "host: a Linux viewer is kept as a Linux computer",
    "handshake: wrong code fails",
    "handshake: unknown device refused",
    "handshake: this Mac is refused",
    "handshake: a different Mac is refused",
};

// A host with another name.
class OtherHost final : public TestHost {
 public:
  using TestHost::TestHost;
  // The inherited constructors let watching build this class with the same arguments as TestHost;
  // the name is the one difference.
  std::string hostName() const override { return "Other"; }
};

// A host whose code was used up before the first session asks for its store.
class UsedCodeHost final : public TestHost {
 public:
  using TestHost::TestHost;
  // The first call rotates the code, so a code read from the store earlier no longer matches.
  // Later calls leave the code alone. The calls name TestHost::store() because a plain store()
  // would come back here.
  PairingStore& store() override {
    if (!rotated_) {
      rotated_ = true;
      TestHost::store().rotateCode();
    }
    return TestHost::store();
  }

 private:
  bool rotated_ = false;
};

// The factory keeps a reference to the vector, so the vector must outlive it.
template <class Host>
HostFactory watching(std::vector<std::filesystem::path>& folders) {
  return [&folders](std::shared_ptr<PairingStore> store, const std::filesystem::path& folder) {
    folders.push_back(folder);
    // Checked while the host is being built; the tests' later checks that the folder is gone would
    // also pass for one that had never existed.
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << "the folder exists during the group";
    return std::make_unique<Host>(std::move(store), folder);
  };
}

// Matches by prefix because a label may end in a result, as in "handshake: pairing verified (ok)",
// and that ending can differ when the case fails.
bool hasFailed(const RecordedChecks& recorded, const std::string& prefix) {
  for (const auto& c : recorded.cases) {
    if (!c.ok && c.label.starts_with(prefix)) return true;
  }
  return false;
}

TEST(HandshakeChecksTest, TheRealHostPassesEveryCaseInOrder) {
  std::vector<std::filesystem::path> folders;
  RecordedChecks recorded;
  handshake(recorded.check(), watching<TestHost>(folders));
  EXPECT_EQ(recorded.labels(), kLabels);
  EXPECT_EQ(recorded.failed(), std::vector<std::string>{});
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(folders[0].filename().string().starts_with("vembarlow-selftest-"));
  // The 36 characters after the prefix are 32 digits and 4 hyphens: 8-4-4-4-12.
  EXPECT_EQ(folders[0].filename().string().size(), std::string("vembarlow-selftest-").size() + 36);
  EXPECT_FALSE(std::filesystem::exists(folders[0])) << "the folder is gone afterwards";
}

TEST(HandshakeChecksTest, BrokenHostsFailTheirCases) {
  struct Case {
    const char* name;
    // A pointer to one instantiation of watching, called inside the loop so that each row's
    // factory writes to that row's own vector.
    HostFactory (*factory)(std::vector<std::filesystem::path>&);
    std::vector<std::string> failing;  // label prefixes that must fail
    std::vector<std::string> passing;  // labels that must pass
  };
  const std::vector<Case> cases = {
      {"a host with another name",
       &watching<OtherHost>,
       {"handshake: HOST_INFO with caps"},
       {"handshake: pairing verified (ok)", "handshake: PAIRED carries the device key"}},
      {"a code used up before the pairing",
       &watching<UsedCodeHost>,
       {"handshake: pairing verified (", "handshake: PAIRED carries the device key"},
       {"handshake: this Mac is refused", "handshake: a different Mac is refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::filesystem::path> folders;
    RecordedChecks recorded;
    handshake(recorded.check(), c.factory(folders));
    EXPECT_EQ(recorded.cases.size(), kLabels.size()) << "every case runs";
    for (const std::string& label : c.failing) EXPECT_TRUE(hasFailed(recorded, label)) << label;
    for (const std::string& label : c.passing) EXPECT_TRUE(recorded.passed(label)) << label;
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(folders[0])) << "the folder is gone after failures too";
  }
}

TEST(HandshakeChecksTest, AHostThatCannotBeMadeFailsEveryCaseAndLeavesNoFolder) {
  std::vector<std::filesystem::path> folders;
  RecordedChecks recorded;
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void, which does not fit a factory. The folder is noted before the throw, or there would be
  // nothing to look for afterwards.
  handshake(recorded.check(),
            [&folders](std::shared_ptr<PairingStore>,
                       const std::filesystem::path& folder) -> std::unique_ptr<TestHost> {
              folders.push_back(folder);
              throw std::runtime_error("no host");
            });
  EXPECT_EQ(recorded.cases.size(), kLabels.size());
  EXPECT_EQ(recorded.failed().size(), kLabels.size());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folders[0]));
}

}  // namespace
}  // namespace tessaranth::test
