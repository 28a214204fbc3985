#pragma once

// For .cc files only: it includes Boost.System. Keep it out of every public header.

#include <boost/system/error_code.hpp>

#include "wire/link_error.h"

namespace tessaranth {

// The one mapping of a Boost.Asio/Beast error into the NetworkError that transports report.
// Operating-system errors keep their errno under std::system_category, so that callers can match
// them against std::errc; resolver and TLS errors get their own category; anything else
// (end of stream, library-specific codes) is Category::other.
NetworkError networkErrorFrom(const boost::system::error_code& error);

}  // namespace tessaranth
