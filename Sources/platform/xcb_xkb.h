#pragma once

// xcb's XKB header, readable from C++. It names a struct member `explicit`, a C++ keyword, so
// the keyword is renamed while it is read. This wrapper stands in for that system header and is
// marked as one: the rename lives with the header it serves, not in our own code, where
// compilers rightly warn about a macro that hides a keyword.
#pragma GCC system_header

#include <xcb/xcb.h>
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
