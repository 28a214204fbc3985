// Window titles as the desktop model reads them from the test display, in every encoding a client
// may declare: xterm names a window outside Latin-1 by WM_NAME alone, in COMPOUND_TEXT.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ewmh.h"
#include "support/test_display.h"

namespace tessaranth::test {
namespace {

using namespace std::string_literals;

std::uint32_t intern(xcb_connection_t* c, const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  const std::uint32_t atom = reply ? reply->atom : 0;
  free(reply);
  return atom;
}

struct Property {
  std::string name;  // the property's atom name
  std::string type;  // its type's atom name
  std::string bytes;
};

// An unmapped window with the given text properties, as the desktop model sees it.
std::string titleOf(const XConnection& x, const std::vector<Property>& properties) {
  xcb_connection_t* c = x.raw();
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  for (const Property& p : properties) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, p.name), intern(c, p.type), 8,
                        static_cast<std::uint32_t>(p.bytes.size()), p.bytes.data());
  }
  const Ewmh ewmh(x);
  const auto clients = ewmh.clients({window});
  xcb_destroy_window(c, window);
  xcb_flush(c);
  if (clients.size() != 1 || !clients[0]) {
    ADD_FAILURE() << "the window was not read";
    return "";
  }
  return clients[0]->title;
}

TEST(EwmhTitlesTest, EveryDeclaredEncodingReadsBackAsUtf8) {
  const std::unique_ptr<XConnection> x = testConnection();
  struct Case {
    const char* what;
    std::vector<Property> properties;
    std::string title;
  };
  const std::vector<Case> cases = {
      // What xterm sets for "✳ claude --resume": UTF-8 inside ISO 2022's escape for it.
      {"xterm's compound text",
       {{"WM_NAME", "COMPOUND_TEXT", "\x1b%G\xe2\x9c\xb3\x1b%@ claude --resume"}},
       "\xe2\x9c\xb3 claude --resume"},
      {"compound text in Latin-1 and Greek",
       {{"WM_NAME", "COMPOUND_TEXT", "caf\xe9 \x1b-F\xe1\xe2"}},
       "caf\xc3\xa9 \xce\xb1\xce\xb2"},
      {"compound text up to its first NUL", {{"WM_NAME", "COMPOUND_TEXT", "one\0two"s}}, "one"},
      {"Latin-1", {{"WM_NAME", "STRING", "caf\xe9"}}, "caf\xc3\xa9"},
      {"UTF-8 in WM_NAME", {{"WM_NAME", "UTF8_STRING", "\xe2\x9c\xb3 x"}}, "\xe2\x9c\xb3 x"},
      {"_NET_WM_NAME wins",
       {{"WM_NAME", "COMPOUND_TEXT", "old"}, {"_NET_WM_NAME", "UTF8_STRING", "new \xe2\x9c\xb3"}},
       "new \xe2\x9c\xb3"},
      {"an encoding Xlib does not know, as Latin-1",
       {{"WM_NAME", "TESSARANTH_ODD_TEXT", "ab\xb5"}},
       "ab\xc2\xb5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(titleOf(*x, c.properties), c.title) << c.what;
  }
}

}  // namespace
}  // namespace tessaranth::test
