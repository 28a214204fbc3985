// Boost.Asio's TLS layer, compiled once (see base/asio_implementation.cc).
#include <boost/asio/ssl/impl/src.hpp>
