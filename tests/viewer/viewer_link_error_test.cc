/*
 * Pins the exact sentence a viewer gets for a failed link. An error of one of several types and
 * the host's system go into ViewerLinkError::describe, and the finished text comes out. A table
 * states each sentence once, with a placeholder for the noun, and one loop compares it for a Mac,
 * a GNOME host and an unknown system. The remaining tests cover wording without a host system and
 * handshake refusals that depend on the system.
 */
#include "viewer/viewer_link_error.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <boost/asio/error.hpp>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "wire/asio_errors.h"

namespace tessaranth {
namespace {

// Puts a raw errno value in the system category. The detail text "os" appears in no expected
// sentence, so the wording has to come from the category and the code.
NetworkError systemError(int value) {
  return NetworkError{NetworkError::Category::system,
                      std::error_code(value, std::system_category()), "os"};
}

// One error and its sentence, with "@" where the noun goes.
struct DescribeCase {
  const char* name;
  // Takes link, handshake, relay, network, wire and crypto errors alike, so one table can cover
  // them all.
  ViewerError error;
  const char* sentence;
};

// Replaces the first "@" only, so a sentence can name the host once. With "Mac", "That @ didn't
// answer" has its "@" at index 5 and becomes "That Mac didn't answer". A sentence without "@",
// such as "Stopped", comes back unchanged and is therefore expected word for word for every host.
std::string withNoun(std::string sentence, const std::string& noun) {
  if (const auto at = sentence.find('@'); at != std::string::npos) sentence.replace(at, 1, noun);
  return sentence;
}

// A Mac is called a Mac; a Linux host and a host whose system is unknown are computers.
TEST(ViewerLinkErrorTest, WordsEveryKindOfErrorForEachKindOfHost) {
  // Resolver errors are built both through networkErrorFrom and by hand. The handmade ones carry
  // EAI numbers in the generic category, so only Category::resolver tells that they are not errno
  // values. A relay's reason is shown as it stands; an empty one gives the fixed sentence, with or
  // without a close code.
  const std::vector<DescribeCase> cases{
      DescribeCase{"noAddress", ViewerLinkError::noAddress, "No address known for that @"},
      DescribeCase{"timedOut", ViewerLinkError::timedOut, "That @ didn't answer"},
      DescribeCase{"cancelled", ViewerLinkError::cancelled, "Stopped"},
      DescribeCase{"closed", ViewerLinkError::closed, "That @ isn't reachable"},
      DescribeCase{"unreachable", ViewerLinkError::unreachable, "That @ isn't reachable"},
      DescribeCase{"silent", ViewerLinkError::silent, "That @ stopped answering"},
      DescribeCase{"handshake", HandshakeError::rejected(1),
                   "That @ doesn't know this computer anymore. Pair again."},
      DescribeCase{"relayReason", RelayClosed{4001, "Host left the room"}, "Host left the room"},
      DescribeCase{"relayNoReason", RelayClosed{1000, ""}, "The relay closed the link"},
      DescribeCase{"relayNoCode", RelayClosed{std::nullopt, ""}, "The relay closed the link"},
      DescribeCase{"refused", systemError(ECONNREFUSED), "Vembarlow isn't running on that @"},
      DescribeCase{"timedOutErrno", systemError(ETIMEDOUT), "That @ didn't answer"},
      DescribeCase{"dialBound",
                   NetworkError{NetworkError::Category::timeout,
                                std::make_error_code(std::errc::timed_out), "bound"},
                   "That @ didn't answer"},
      DescribeCase{"netDown", systemError(ENETDOWN), "That @ isn't reachable"},
      DescribeCase{"netUnreachable", systemError(ENETUNREACH), "That @ isn't reachable"},
      DescribeCase{"hostDown", systemError(EHOSTDOWN), "That @ isn't reachable"},
      DescribeCase{"hostUnreachable", systemError(EHOSTUNREACH), "That @ isn't reachable"},
      DescribeCase{"otherErrno", systemError(ECONNRESET), "That @ isn't reachable"},
      DescribeCase{
          "hostNotFound",
          networkErrorFrom(boost::asio::error::make_error_code(boost::asio::error::host_not_found)),
          "Can't find that @'s address"},
      DescribeCase{"tryAgain",
                   networkErrorFrom(boost::asio::error::make_error_code(
                       boost::asio::error::host_not_found_try_again)),
                   "Can't find that @'s address"},
      DescribeCase{"eaiNoName",
                   NetworkError{NetworkError::Category::resolver,
                                std::error_code(EAI_NONAME, std::generic_category()), "gai"},
                   "Can't find that @'s address"},
      DescribeCase{"eaiAgain",
                   NetworkError{NetworkError::Category::resolver,
                                std::error_code(EAI_AGAIN, std::generic_category()), "gai"},
                   "Can't find that @'s address"},
      DescribeCase{"resolverOther",
                   networkErrorFrom(
                       boost::asio::error::make_error_code(boost::asio::error::service_not_found)),
                   "That @ isn't reachable"},
      DescribeCase{"tls",
                   NetworkError{NetworkError::Category::tls,
                                std::make_error_code(std::errc::protocol_error), "tls"},
                   "That @ isn't reachable"},
      DescribeCase{"malformedFrame", WireError::truncated(), "That @ isn't reachable"},
      DescribeCase{"badHostKey", CryptoError::invalidPublicKey(), "That @ isn't reachable"}};
  for (const auto& c : cases) {
    // The rows share the same three checks, so a failure needs the row's name to be traced back.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ViewerLinkError::describe(c.error, HostSystem::mac()), withNoun(c.sentence, "Mac"));
    EXPECT_EQ(ViewerLinkError::describe(c.error, HostSystem::gnome()),
              withNoun(c.sentence, "computer"));
    EXPECT_EQ(ViewerLinkError::describe(c.error, std::nullopt), withNoun(c.sentence, "computer"));
  }
}

// description() is given no host and must settle on a noun itself, while message() inserts the
// noun its caller passes.
TEST(ViewerLinkErrorTest, DescriptionUsesTheNounComputer) {
  EXPECT_EQ(ViewerLinkError(ViewerLinkError::timedOut).description(),
            "That computer didn't answer");
  EXPECT_EQ(ViewerLinkError(ViewerLinkError::noAddress).message("Mac"),
            "No address known for that Mac");
}

// The expected text is taken from HandshakeError itself, so describe must pass its wording through
// for this status. The second check makes sure the host's system really changes the result, which
// comparing the two calls for one system could not show.
TEST(ViewerLinkErrorTest, HandshakeSentencesKeepTheirLinuxWording) {
  EXPECT_EQ(ViewerLinkError::describe(HandshakeError::rejected(2), HostSystem::gnome()),
            HandshakeError::rejected(2).message(HostSystem::gnome()));
  EXPECT_NE(ViewerLinkError::describe(HandshakeError::rejected(2), HostSystem::gnome()),
            ViewerLinkError::describe(HandshakeError::rejected(2), HostSystem::mac()));
}

}  // namespace
}  // namespace tessaranth
