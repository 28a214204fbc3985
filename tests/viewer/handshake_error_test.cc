/*
 * Pins the sentences a user reads when a handshake fails. An error carries only its kind and a
 * detail, such as a status number or whether it was a pairing; the host's system is passed in when
 * the sentence is made, and selects between Mac, Linux and neutral wording. The table checks whole
 * sentences, and the tests after it check rules that hold across several errors: the description
 * equals the message for an unknown system, and the pairing command is named for Linux hosts but
 * not for a Mac.
 */
#include "viewer/handshake_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "viewer/host_system.h"

namespace tessaranth {
namespace {

// Stands for a host whose system has not been learnt; the wording then falls back to "computer".
const std::optional<HostSystem> kUnknown = std::nullopt;
const std::optional<HostSystem> kMac = HostSystem::mac();
const std::optional<HostSystem> kLinux = HostSystem::gnome();

// The system is optional per case because the same error reads differently by host: rejected(2)
// has one sentence each for Linux, Mac and unknown.
struct WordingCase {
  const char* name;
  HandshakeError error;
  std::optional<HostSystem> system;
  const char* sentence;
};

// Shows the case name in a failure instead of the raw bytes of the struct.
void PrintTo(const WordingCase& c, std::ostream* os) { *os << c.name; }

class HandshakeErrorWordingTest : public ::testing::TestWithParam<WordingCase> {};

TEST_P(HandshakeErrorWordingTest, WordsTheOutcomeForTheUser) {
  // Whole sentences are compared, so any change of wording in the product has to be made here too.
  EXPECT_EQ(GetParam().error.message(GetParam().system), GetParam().sentence);
}

// badProof(true) is a mistyped or used code and badProof(false) a changed identity. Statuses 1, 2
// and 3 have sentences of their own; others, here 7 and 200, show their number so that it can be
// reported. Linux hosts get the vembarlow-host command only where a pairing can be opened again,
// that is for a bad code and for status 2.
INSTANTIATE_TEST_SUITE_P(
    Sentences, HandshakeErrorWordingTest,
    ::testing::Values(
        WordingCase{"notVembarlow", HandshakeError::notVembarlow(), kMac,
                    "That isn't a computer with Vembarlow"},
        WordingCase{"otherComputer", HandshakeError::otherComputer(), kMac,
                    "A different computer answered at that address"},
        // This machine is a computer, never a Mac.
        WordingCase{"thisComputer", HandshakeError::thisComputer(), kMac, "That's this computer"},
        WordingCase{"badCodeLinux", HandshakeError::badProof(true), kLinux,
                    "That code didn't match. Each code works once: take the new one from "
                    "Vembarlow's window there, or run vembarlow-host pair there for one."},
        WordingCase{"badCodeLinuxKde", HandshakeError::badProof(true),
                    HostSystem{HostSystem::OS::linux, "kde"},
                    "That code didn't match. Each code works once: take the new one from "
                    "Vembarlow's window there, or run vembarlow-host pair there for one."},
        WordingCase{"badCodeMac", HandshakeError::badProof(true), kMac,
                    "That code didn't match. Check the code on the other Mac."},
        WordingCase{"badCodeUnknown", HandshakeError::badProof(true), kUnknown,
                    "That code didn't match. Check the code on the other computer."},
        WordingCase{"identityMac", HandshakeError::badProof(false), kMac,
                    "That Mac's identity changed. Pair again."},
        WordingCase{"identityLinux", HandshakeError::badProof(false), kLinux,
                    "That computer's identity changed. Pair again."},
        WordingCase{"unknownDeviceMac", HandshakeError::rejected(1), kMac,
                    "That Mac doesn't know this computer anymore. Pair again."},
        WordingCase{"unknownDeviceLinux", HandshakeError::rejected(1), kLinux,
                    "That computer doesn't know this computer anymore. Pair again."},
        WordingCase{"busyLinux", HandshakeError::rejected(2), kLinux,
                    "Pairing isn't open on that computer, or it is busy. Open Vembarlow there, "
                    "or run vembarlow-host pair there, then try again."},
        WordingCase{"busyUnknown", HandshakeError::rejected(2), kUnknown,
                    "Pairing is busy on that computer. Try again in a moment."},
        WordingCase{"busyMac", HandshakeError::rejected(2), kMac,
                    "Pairing is busy on that Mac. Try again in a moment."},
        WordingCase{"version", HandshakeError::rejected(3), kLinux,
                    "Update Vembarlow on both computers."},
        WordingCase{"otherStatus", HandshakeError::rejected(7), kUnknown,
                    "That computer refused the link (7)."},
        WordingCase{"otherStatusMac", HandshakeError::rejected(200), kMac,
                    "That Mac refused the link (200)."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandshakeErrorTest, TheDescriptionKnowsNoSystem) {
  for (const auto& error :
       {HandshakeError::badProof(true), HandshakeError::badProof(false),
        HandshakeError::rejected(1), HandshakeError::rejected(2), HandshakeError::rejected(9)}) {
    // Three routes to the neutral wording must agree: description(), message() without a system,
    // and what(), which is all that a handler for std::exception sees.
    EXPECT_EQ(error.description(), error.message(std::nullopt));
    EXPECT_EQ(std::string(error.what()), error.description());
    // A description is made without knowing the host, so it may name neither a Mac nor a command
    // that exists only on Linux.
    EXPECT_EQ(error.description().find("Mac"), std::string::npos) << error.description();
    EXPECT_EQ(error.description().find("vembarlow-host"), std::string::npos);
  }
}

// The self-test's check of the words: a Linux host's refusal of a pairing points at the host
// program's command, which both Linux hosts' users can follow.
TEST(HandshakeErrorTest, ALinuxRefusalOfPairingNamesTheHostCommand) {
  // The desktop is GNOME, unknown and KDE in turn: the hint must depend on the operating system
  // alone.
  for (const auto& system : {HostSystem::gnome(), HostSystem{HostSystem::OS::linux, std::nullopt},
                             HostSystem{HostSystem::OS::linux, "kde"}}) {
    EXPECT_NE(HandshakeError::rejected(2).message(system).find("vembarlow-host pair"),
              std::string::npos);
  }
  // Here npos is the wanted result: a Mac has no such command to run.
  EXPECT_EQ(HandshakeError::rejected(2).message(HostSystem::mac()).find("vembarlow-host"),
            std::string::npos);
}

}  // namespace
}  // namespace tessaranth
