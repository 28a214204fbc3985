/*
 * Sorts a Boost error into a category by where it came from, keeping its message text and a
 * std::error_code that callers can compare.
 */
#include "wire/asio_errors.h"

#include <string_view>

namespace tessaranth {

NetworkError networkErrorFrom(const boost::system::error_code& error) {
  NetworkError result;
  result.message = error.message();
  const std::string_view category = error.category().name();
  if (error.category() == boost::system::system_category() ||
      error.category() == boost::system::generic_category()) {
    result.category = NetworkError::Category::system;
    // Rebuilt from the bare number, so generic-category errors end up under the system category
    // too.
    result.code = std::error_code(error.value(), std::system_category());
  } else if (category == "asio.netdb" || category == "asio.addrinfo") {
    result.category = NetworkError::Category::resolver;
    result.code = error;
  } else if (category.starts_with("asio.ssl")) {
    // The prefix also covers longer names such as asio.ssl.stream.
    result.category = NetworkError::Category::tls;
    result.code = error;
  } else {
    result.category = NetworkError::Category::other;
    result.code = error;
  }
  return result;
}

}  // namespace tessaranth
