// Boost.Beast's compiled part, built once here rather than inline in every unit that uses Beast
// (BOOST_BEAST_SEPARATE_COMPILATION is defined for the whole build, see CMakeLists.txt).
#include <boost/beast/src.hpp>
