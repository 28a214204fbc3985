/*
 * Checks how a Boost error code becomes a NetworkError with a category, a message and a code that
 * callers can compare. One parameterised test runs once for each named case. System errors must
 * also match a standard errc, while resolver, TLS and end-of-stream errors only need to carry a
 * code.
 */
#include "wire/asio_errors.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

namespace tessaranth {
namespace {

struct MappingCase {
  std::string name;
  boost::system::error_code error;
  NetworkError::Category category;
  std::optional<std::errc> errc;  // for system errors: what callers match against
};

// GoogleTest finds this by argument-dependent lookup and shows the case by its name in failure
// output.
void PrintTo(const MappingCase& c, std::ostream* out) { *out << c.name; }

class NetworkErrorMapping : public ::testing::TestWithParam<MappingCase> {};

TEST_P(NetworkErrorMapping, KeepsTheCauseCallersMatchOn) {
  const auto& c = GetParam();
  auto mapped = networkErrorFrom(c.error);
  EXPECT_EQ(mapped.category, c.category);
  EXPECT_FALSE(mapped.message.empty());
  if (c.errc) {
    // Equality with an errc also holds for a code in the generic category, so the category is
    // checked separately. The GenericCategory case depends on this: it goes in as a generic
    // timed_out and must come out as a system one.
    EXPECT_EQ(mapped.code.category(), std::system_category());
    EXPECT_TRUE(mapped.code == *c.errc) << mapped.code.message();
  } else {
    // An error code is true when its value is not zero, so a mapping that dropped the code fails
    // here.
    EXPECT_TRUE(mapped.code) << "the original code is kept";
  }
}

// The names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkErrorMapping,
    ::testing::Values(MappingCase{"Reset", boost::asio::error::connection_reset,
                                  NetworkError::Category::system, std::errc::connection_reset},
                      MappingCase{"Refused", boost::asio::error::connection_refused,
                                  NetworkError::Category::system, std::errc::connection_refused},
                      MappingCase{
                          "GenericCategory",
                          boost::system::errc::make_error_code(boost::system::errc::timed_out),
                          NetworkError::Category::system, std::errc::timed_out},
                      MappingCase{"HostNotFound", boost::asio::error::host_not_found,
                                  NetworkError::Category::resolver, std::nullopt},
                      MappingCase{"ServiceNotFound", boost::asio::error::service_not_found,
                                  NetworkError::Category::resolver, std::nullopt},
                      MappingCase{"TlsStreamTruncated", boost::asio::ssl::error::stream_truncated,
                                  NetworkError::Category::tls, std::nullopt},
                      MappingCase{"EndOfStream", boost::asio::error::eof,
                                  NetworkError::Category::other, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaranth
