#include "host/start_limit.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <map>
#include <string>
#include <vector>

#include "host/connection_source.h"

namespace tessaranth::test {
namespace {

using Kind = StartLimit::Verdict::Kind;

// The unfinished handshakes, oldest first, from the sources given (ids "0", "1", ...).
std::vector<StartLimit::Handshake> from(const std::vector<std::string>& sources) {
  std::vector<StartLimit::Handshake> handshakes;
  for (const std::string& source : sources) {
    handshakes.push_back({std::to_string(handshakes.size()), source});
  }
  return handshakes;
}

struct DecideCase {
  const char* label;
  std::size_t sessions;              // established or not, relayed ones included
  std::vector<std::string> handful;  // the sources of the unfinished handshakes, oldest first
  std::string newcomer;
  StartLimit::Verdict expected;
  std::map<std::string, std::size_t> strikes = {};  // none for a source not named
};

void PrintTo(const DecideCase& c, std::ostream* out) { *out << c.label; }

class Decide : public ::testing::TestWithParam<DecideCase> {};

TEST_P(Decide, Verdict) {
  const DecideCase& c = GetParam();
  EXPECT_EQ(StartLimit::decide(c.sessions, from(c.handful), c.newcomer, c.strikes), c.expected);
}

constexpr const char* A = "10.0.0.1";
constexpr const char* B = "10.0.0.2";
constexpr const char* C = "10.0.0.3";
constexpr const char* D = "10.0.0.4";
// Strangers at as many addresses as there are places, the paired device at P.
constexpr const char* S1 = "10.0.1.1";
constexpr const char* S2 = "10.0.1.2";
constexpr const char* S3 = "10.0.1.3";
constexpr const char* S4 = "10.0.1.4";
constexpr const char* S5 = "10.0.1.5";
constexpr const char* S6 = "10.0.1.6";
constexpr const char* S7 = "10.0.1.7";
constexpr const char* S8 = "10.0.1.8";
constexpr const char* P = "10.0.0.30";

INSTANTIATE_TEST_SUITE_P(
    StartLimitTest, Decide,
    ::testing::Values(
        DecideCase{"a_free_slot_takes_it", 7, {A, A, A, B, B, B}, C, {}},
        DecideCase{"a_source_holds_half_at_most", 4, {A, A, A, A}, A, {Kind::refuse, 4, 0}},
        // Whatever the others hold: the half is its own limit.
        DecideCase{
            "the_half_holds_when_full_too", 8, {A, A, A, A, B, B, B, B}, A, {Kind::refuse, 4, 0}},
        DecideCase{
            "two_sources_fill_the_slots", 8, {A, B, A, B, A, B, A, B}, C, {Kind::makeRoom, 0, 0}},
        // 127.0.0.3-5 as the strangers: the oldest of those holding the most, not the oldest.
        DecideCase{
            "three_sources_fill_the_slots", 8, {C, A, B, C, A, B, A, B}, D, {Kind::makeRoom, 0, 1}},
        // Counted with its new connection, A still holds fewer than B: B's oldest goes.
        DecideCase{"a_source_holding_fewer_by_two_takes_a_place",
                   8,
                   {B, B, A, B},
                   A,
                   {Kind::makeRoom, 0, 0}},
        // Counted with its new connection, A would hold as many as B: the shares stay, so
        // strangers at two addresses do not take places from each other on every reconnection.
        DecideCase{"even_shares_stay", 8, {A, B, B, A, B, B, A}, A, {Kind::refuse, 3, 0}},
        DecideCase{"a_tie_with_the_newcomer_counted_stays", 8, {B, B, A}, A, {Kind::refuse, 1, 0}},
        DecideCase{"the_newcomers_source_holds_most", 8, {A, A, B}, A, {Kind::refuse, 2, 0}},
        // Finished sessions (or relayed channels) fill every slot: nothing may give way.
        DecideCase{"only_finished_sessions", 8, {}, A, {Kind::refuse, 0, 0}},
        DecideCase{"one_unfinished_beside_finished_ones", 8, {B}, A, {Kind::makeRoom, 0, 0}},
        // A stranger at as many addresses as there are slots: the oldest goes each time.
        DecideCase{"one_each_from_eight_sources",
                   8,
                   {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4", "10.0.1.5", "10.0.1.6",
                    "10.0.1.7", "10.0.1.8"},
                   A,
                   {Kind::makeRoom, 0, 0}},
        // ... but a source among them that reconnects holds one already.
        DecideCase{"one_of_eight_sources_again",
                   8,
                   {"10.0.1.1", "10.0.1.2", "10.0.1.3", "10.0.1.4", "10.0.1.5", "10.0.1.6",
                    "10.0.1.7", "10.0.1.8"},
                   "10.0.1.2",
                   {Kind::refuse, 1, 0}},
        // One device linked, seven strangers' handshakes: the stranger whose handshake just gave
        // way holds none, but a strike more than those in place, so it takes no place back.
        DecideCase{"a_source_that_just_lost_its_place_takes_none_back",
                   8,
                   {S1, S2, S3, S4, S5, S6, S7},
                   S8,
                   {Kind::refuse, 0, 0},
                   {{S8, 1}}},
        // ... and when every stranger has lost as often, the paired device's handshake, the
        // oldest, is still not the one that gives way: a stranger's is.
        DecideCase{"the_device_without_strikes_is_not_the_one_that_gives_way",
                   8,
                   {P, S1, S2, S3, S4, S5, S6},
                   S7,
                   {Kind::makeRoom, 0, 1},
                   {{S1, 1}, {S2, 1}, {S3, 1}, {S4, 1}, {S5, 1}, {S6, 1}, {S7, 1}}},
        DecideCase{
            "strikes_count_before_shares", 8, {A, A, B, A, B}, P, {Kind::makeRoom, 0, 2}, {{B, 2}}},
        DecideCase{"the_most_strikes_give_way_first",
                   8,
                   {S1, S2, S3, S2},
                   P,
                   {Kind::makeRoom, 0, 2},
                   {{S1, 1}, {S2, 1}, {S3, 4}}},
        DecideCase{"a_newcomer_with_strikes_takes_no_place_from_a_larger_share",
                   8,
                   {A, A, A, A, B},
                   C,
                   {Kind::refuse, 0, 0},
                   {{C, 1}}},
        DecideCase{"as_many_strikes_the_shares_decide",
                   8,
                   {A, B, B, C},
                   D,
                   {Kind::makeRoom, 0, 1},
                   {{A, 2}, {B, 2}, {C, 2}, {D, 2}}},
        DecideCase{"fewer_strikes_with_a_handshake_pending_takes_a_place",
                   8,
                   {P, A, B},
                   P,
                   {Kind::makeRoom, 0, 1},
                   {{A, 3}, {B, 3}}},
        DecideCase{"strikes_do_not_matter_while_places_are_free", 7, {S1, S2}, S3, {}, {{S3, 9}}},
        // A device whose handshake was closed for strangers without strikes holds one more than
        // they do: its next connection is refused while they hold none...
        DecideCase{"a_device_that_gave_way_waits_while_the_strangers_hold_no_strike",
                   8,
                   {S1, S2, S3, S4, S5, S6, S7},
                   P,
                   {Kind::refuse, 0, 0},
                   {{P, 1}}},
        // ... and gets in once one of them holds a strike as well (its handshake's deadline).
        DecideCase{"a_device_that_gave_way_gets_in_once_a_stranger_holds_a_strike",
                   8,
                   {S1, S2, S3, S4, S5, S6, S7},
                   P,
                   {Kind::makeRoom, 0, 2},
                   {{P, 1}, {S3, 1}}},
        // Handshakes that gave way are not listed while their close is on its way.
        DecideCase{
            "more_sessions_than_slots_while_some_close", 10, {A, A, B}, C, {Kind::makeRoom, 0, 0}}),
    [](const ::testing::TestParamInfo<DecideCase>& info) { return info.param.label; });

// The /64 of a peer on the host's own LAN is every device's of that LAN: a stranger there holding
// its share of handshakes must not keep the paired device beside it out. Off the host's links
// the /64 is one subscriber's, and still counts as one source.
struct NeighbourCase {
  const char* label;
  std::vector<Ipv6Prefix> onLink;
  Kind expected;
};

void PrintTo(const NeighbourCase& c, std::ostream* out) { *out << c.label; }

class Neighbour : public ::testing::TestWithParam<NeighbourCase> {};

Ipv6Prefix prefix(const char* address, unsigned length) {
  return {boost::asio::ip::make_address_v6(address).to_bytes(), length};
}

TEST_P(Neighbour, ThePairedDeviceBesideAStranger) {
  const NeighbourCase& c = GetParam();
  const auto source = [&](const char* address) {
    return connectionSource(boost::asio::ip::make_address(address), c.onLink);
  };
  const std::string stranger = source("2001:db8:77::10");
  std::vector<std::string> handful(StartLimit::kMaxPerSource, stranger);
  EXPECT_EQ(StartLimit::decide(handful.size() + 1, from(handful), source("2001:db8:77::20")).kind,
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    StartLimitTest, Neighbour,
    ::testing::Values(
        NeighbourCase{"on_link", {prefix("2001:db8:77::1", 64)}, Kind::admit},
        NeighbourCase{"on_link_of_another_interface",
                      {prefix("fd00:1::1", 64), prefix("2001:db8:77::1", 64)},
                      Kind::admit},
        NeighbourCase{"off_link", {}, Kind::refuse},
        NeighbourCase{"off_link_beside_another_lan", {prefix("2001:db8:78::1", 64)}, Kind::refuse}),
    [](const ::testing::TestParamInfo<NeighbourCase>& info) { return info.param.label; });

}  // namespace
}  // namespace tessaranth::test
