// Boost.Asio's compiled part, built once here rather than inline in every unit that uses asio
// (BOOST_ASIO_SEPARATE_COMPILATION is defined for the whole build, see CMakeLists.txt).
#include <boost/asio/impl/src.hpp>
