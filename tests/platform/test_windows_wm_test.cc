// The helper window program that owns the windows of the wm tests, read back through XCB on the
// display with a window manager.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/x_window_probe.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// X's CurrentTime, for messages that want a timestamp when no input event has supplied one.
constexpr std::uint32_t kCurrentTime = 0;

// A window of the test's own that takes XDND drops as a file manager's window does: it answers
// every position with yes or no, and on a drop converts the selection to text/uri-list, keeps
// what came and finishes. Its own connection and thread.
class XdndTarget {
 public:
  XdndTarget(const std::string& display, bool accepts) : accepts_(accepts) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) {
      // xcb_connect gives an object even on failure, and it must be released here: the destructor
      // does not run when the constructor throws.
      xcb_disconnect(c_);
      throw std::runtime_error("cannot connect to " + display);
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    // The values follow the order of their mask bits, back pixel before event mask. Client
    // messages sent with an empty mask need no selection here; they go to the client that made the
    // window.
    const std::uint32_t values[] = {0x336699u, XCB_EVENT_MASK_PROPERTY_CHANGE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 100, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // XdndAware with a protocol version is how a drag source recognises a window that takes drops.
    // It is set before the window is mapped, so whoever sees the window viewable can rely on it.
    const std::uint32_t version = 5;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atom("XdndAware"), XCB_ATOM_ATOM, 32, 1,
                        &version);
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    // Started last, when the window and its property are in place; from here on the thread alone
    // handles the events of this connection.
    thread_ = std::thread([this] { run(); });
  }
  ~XdndTarget() {
    // The loop sees the flag after at most one short sleep or one event. It has to be joined
    // before the disconnect because it uses the connection until it returns; closing the
    // connection then makes the server destroy the window.
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  XdndTarget(const XdndTarget&) = delete;
  XdndTarget& operator=(const XdndTarget&) = delete;

  std::uint32_t window() const { return window_; }
  // The text/uri-list of the drop so far; nothing before one.
  std::optional<std::string> uris() {
    std::lock_guard lock(mutex_);
    return uris_;
  }

 private:
  // Creates the atom if the server does not know it yet, and waits for the reply on each call.
  // Gives XCB_ATOM_NONE when there is no reply.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }

  // Sends a 32-bit client message with this window as its first value, which is how XDND names the
  // sender. `d1` and `d4` go to slots 1 and 4; slots 2 and 3 stay zero.
  void send(xcb_window_t to, const char* type, std::uint32_t d1, std::uint32_t d4) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = to;
    event.type = atom(type);
    event.data.data32[0] = window_;
    event.data.data32[1] = d1;
    event.data.data32[4] = d4;
    // With an empty event mask the server delivers to the client that created `to`, whatever
    // events that client selected.
    xcb_send_event(c_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  }

  void run() {
    // Remembered from the drop until the selection arrives, because the selection event does not
    // name the window that waits for XdndFinished.
    xcb_window_t source = XCB_NONE;
    while (!stop_) {
      // Polled, not waited for: a blocking wait would not notice `stop_` when no event comes.
      xcb_generic_event_t* event = xcb_poll_for_event(c_);
      if (!event) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      // The top bit marks events that a client sent with SendEvent, as XDND messages are. A client
      // message is 33 and arrives as 161; 161 & 0x7f gives 33 again.
      const int kind = event->response_type & 0x7f;
      if (kind == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == atom("XdndPosition")) {
          // Slot 0 of the position message is the source's window, so the answer goes there. In
          // XdndStatus the lowest bit of slot 1 says whether a drop would be taken, and slot 4
          // names the action.
          send(message->data.data32[0], "XdndStatus", accepts_ ? 1 : 0,
               accepts_ ? atom("XdndActionCopy") : xcb_atom_t{XCB_ATOM_NONE});
        } else if (message->type == atom("XdndDrop")) {
          source = message->data.data32[0];
          // Only asks for the data, with the timestamp the drop message carried; the source
          // answers later with a selection event, which a later turn of the loop picks up.
          xcb_convert_selection(c_, window_, atom("XdndSelection"), atom("text/uri-list"),
                                atom("TESSARANTH_DROP"), message->data.data32[2]);
        }
      } else if (kind == XCB_SELECTION_NOTIFY) {
        const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        std::string text;
        // No property means that the selection's owner refused the conversion; the text then stays
        // empty.
        if (notify->property != XCB_NONE) {
          // Reads the property and deletes it in the same request. The length counts 32-bit units,
          // so 1 << 16 allows 262144 bytes.
          auto* reply =
              xcb_get_property_reply(c_,
                                     xcb_get_property(c_, 1, window_, notify->property,
                                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16),
                                     nullptr);
          if (reply) {
            // The value has no terminating null, so its length in bytes is passed along.
            text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply)));
          }
          std::free(reply);
        }
        {
          // Stored before XdndFinished goes out, so once the source knows the drop is over, uris()
          // already has the text. A refused conversion stores an empty string, which differs from
          // the nothing that stands before a drop.
          std::lock_guard lock(mutex_);
          uris_ = text;
        }
        // Slot 1 tells the source whether the drop succeeded; no text counts as failure.
        send(source, "XdndFinished", text.empty() ? 0 : 1, atom("XdndActionCopy"));
      }
      std::free(event);
      // XCB only queues requests, so without this an answer could sit in the buffer while the
      // source waits for it.
      xcb_flush(c_);
    }
  }

  const bool accepts_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = XCB_NONE;
  std::mutex mutex_;
  std::optional<std::string> uris_;
  // Set on the test's thread and read on the window's own, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// GoogleTest builds this anew for each test, so each one has its own probe and its own
// TestWindowsProcess.
class TestWindowsWmTest : public ::testing::Test {
 protected:
  bool hasState(std::uint32_t window, const char* state) {
    for (auto item : x_.items(window, "_NET_WM_STATE")) {
      if (item == x_.atom(state)) return true;
    }
    return false;
  }

  // Declared first, so the lock is held before anything touches the shared display and is released
  // only after the helper and the probe are gone.
  WmDisplayLock lock_;
  XWindowProbe x_{testWmDisplay()};
  TestWindowsProcess windows_{TESSARANTH_TEST_WINDOWS, testWmDisplay()};
};

TEST_F(TestWindowsWmTest, EachAttributeReadsBackThroughXcb) {
  // Made ahead of the cases because its id is written into the transient attribute of one of them.
  const std::uint32_t parent = windows_.newWindow("title=parent");
  const auto helper = static_cast<std::uint32_t>(windows_.pid());
  struct Case {
    const char* name;
    std::string attributes;
    std::function<void(XWindowProbe&, std::uint32_t)> check;
  };
  const std::vector<Case> cases = {
      {"a raw title byte", "title=a%FFb%20c",
       [](XWindowProbe& x, std::uint32_t w) {
         // The byte 0xff cannot occur in UTF-8, so it shows that the title is passed on unchanged.
         // The literal is split because "\xffb" would be read as one longer hex escape.
         EXPECT_EQ(x.bytes(w, "WM_NAME"), std::string("a\xff"
                                                      "b c"));
         EXPECT_EQ(x.bytes(w, "_NET_WM_NAME"), std::string("a\xff"
                                                           "b c"));
         EXPECT_EQ(x.typeOf(w, "_NET_WM_NAME"), x.atom("UTF8_STRING"));
       }},
      {"its own pid by default", "",
       [helper](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(x.items(w, "_NET_WM_PID"), std::vector<std::uint32_t>{helper});
       }},
      {"no pid", "pid=none",
       [](XWindowProbe& x, std::uint32_t w) { EXPECT_EQ(x.typeOf(w, "_NET_WM_PID"), 0u); }},
      {"a given pid", "pid=4242",
       [](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(x.items(w, "_NET_WM_PID"), std::vector<std::uint32_t>{4242});
       }},
      {"a dialog for another window", "type=dialog transient=" + std::to_string(parent),
       [parent](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(x.items(w, "_NET_WM_WINDOW_TYPE"),
                   std::vector<std::uint32_t>{x.atom("_NET_WM_WINDOW_TYPE_DIALOG")});
         EXPECT_EQ(x.items(w, "WM_TRANSIENT_FOR"), std::vector<std::uint32_t>{parent});
       }},
      {"a class", "class=term,XTerm",
       [](XWindowProbe& x, std::uint32_t w) {
         // WM_CLASS holds two strings, each closed by a null: 5 bytes for "term" and 6 for "XTerm"
         // make 11. The length is given because the constructor would otherwise stop at the first
         // null.
         EXPECT_EQ(x.bytes(w, "WM_CLASS"), std::string("term\0XTerm\0", 11));
       }},
      {"protocols", "protocols=delete,take_focus",
       [](XWindowProbe& x, std::uint32_t w) {
         EXPECT_EQ(
             x.items(w, "WM_PROTOCOLS"),
             (std::vector<std::uint32_t>{x.atom("WM_DELETE_WINDOW"), x.atom("WM_TAKE_FOCUS")}));
       }},
      {"its colour and size", "colour=ff8000 size=120x80",
       [](XWindowProbe& x, std::uint32_t w) {
         // Waits, since the colour may not be drawn yet when the window's id is known. The point
         // (60, 40) is the middle of 120x80.
         EXPECT_TRUE(XWindowProbe::waitFor([&] { return x.pixel(w, 60, 40) == 0xff8000u; }))
             << "pixel " << x.pixel(w, 60, 40).value_or(0);
         auto area = x.clientArea(w);
         // Leaves only this lambda on failure, which is enough to keep the empty area from being
         // read; the remaining cases still run.
         ASSERT_TRUE(area);
         EXPECT_EQ(area->width, 120);
         EXPECT_EQ(area->height, 80);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t window = windows_.newWindow(c.attributes);
    c.check(x_, window);
  }
}

TEST_F(TestWindowsWmTest, AWindowOnDesktopTwoIsUnmappedWhileDesktopZeroShows) {
  // A test before this one may have left another desktop showing (bringing a window on another
  // desktop forward switches to it): desktop 0 is asked for, not assumed.
  x_.sendToRoot(x_.root(), "_NET_CURRENT_DESKTOP", {0, 0, 0, 0, 0});
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    return x_.items(x_.root(), "_NET_CURRENT_DESKTOP") == std::vector<std::uint32_t>{0};
  })) << "the window manager never showed desktop 0";
  const std::uint32_t away = windows_.newWindow("desktop=2");
  const std::uint32_t here = windows_.newWindow("desktop=0");
  // `away` was asked for first, so once `here` shows, an unmapped `away` is not just a window too
  // new to have been mapped.
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(here); }));
  EXPECT_EQ(x_.items(away, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{2});
  EXPECT_FALSE(x_.viewable(away));
}

TEST_F(TestWindowsWmTest, IconifySetsHidden) {
  const std::uint32_t window = windows_.newWindow();
  // Without this wait the window might not be viewable yet, and half of the condition below would
  // hold before iconify had done anything.
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));
  windows_.command("iconify " + std::to_string(window));
  // Both are asked for in one condition because the state property and the unmapping are separate
  // changes that need not show at the same moment.
  EXPECT_TRUE(XWindowProbe::waitFor(
      [&] { return hasState(window, "_NET_WM_STATE_HIDDEN") && !x_.viewable(window); }));
}

TEST_F(TestWindowsWmTest, SetUnmapMapAndDestroyChangeTheWindow) {
  const std::uint32_t window = windows_.newWindow("title=before colour=0000ff");
  const std::string id = std::to_string(window);
  // Seeing the first colour makes sure that the green below comes from the set command.
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.pixel(window, 5, 5) == 0x0000ffu; }));

  windows_.command("set " + id + " title=after colour=00ff00 state=above");
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return x_.pixel(window, 5, 5) == 0x00ff00u; }));
  // Read once without waiting: the colour from the same command has been seen by now.
  EXPECT_EQ(x_.bytes(window, "WM_NAME"), "after");
  // The window manager maintains _NET_WM_STATE, so this change takes its own time and gets its own
  // wait.
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return hasState(window, "_NET_WM_STATE_ABOVE"); }));

  windows_.command("unmap " + id);
  // Each step is seen to take effect before the next command; otherwise the wait after map could
  // be met by the window as it was before the unmap.
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return !x_.viewable(window); }));
  windows_.command("map " + id);
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(window); }));
  windows_.command("destroy " + id);
  EXPECT_TRUE(XWindowProbe::waitFor([&] { return !x_.exists(window); }));
}

TEST_F(TestWindowsWmTest, ACloseRequestPrintsDeleteAndTheWindowStays) {
  struct Case {
    const char* name;
    std::function<void(XWindowProbe&, std::uint32_t)> close;
  };
  const std::vector<Case> cases = {
      {"WM_DELETE_WINDOW from another client",
       [](XWindowProbe& x, std::uint32_t w) {
         x.sendToWindow(w, "WM_PROTOCOLS", {x.atom("WM_DELETE_WINDOW"), kCurrentTime, 0, 0, 0});
       }},
      {"_NET_CLOSE_WINDOW through the window manager",
       [](XWindowProbe& x, std::uint32_t w) {
         // This message carries the timestamp first and then the source, where 2 stands for a
         // pager or a direct user action; _NET_ACTIVE_WINDOW has the two the other way round.
         x.sendToRoot(w, "_NET_CLOSE_WINDOW", {kCurrentTime, 2, 0, 0, 0});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window has to offer WM_DELETE_WINDOW: a window manager may kill the client of a window
    // that does not.
    const std::uint32_t window = windows_.newWindow("protocols=delete");
    c.close(x_, window);
    // The line carries the window's id, so the line printed in the first case cannot satisfy the
    // second. It also shows that the request has arrived before the window is checked for still
    // being there.
    EXPECT_TRUE(windows_.waitForLine("delete " + std::to_string(window)));
    EXPECT_TRUE(x_.exists(window));
  }
}

TEST_F(TestWindowsWmTest, AKeyPostedThroughXTestPrintsKey) {
  const std::uint32_t window = windows_.newWindow();
  // Activation through the window manager, as a pager would ask for it.
  x_.sendToRoot(window, "_NET_ACTIVE_WINDOW", {2, kCurrentTime, 0, 0, 0});
  // An XTest key goes wherever the focus is, so typing before the focus has moved would send it to
  // another window.
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.inputFocus() == window; }))
      << "focus is on " << x_.inputFocus();
  // A keycode, not a character or keysym; the line expected below repeats the same 38.
  constexpr int kKeyA = 38;
  x_.typeKey(kKeyA);
  EXPECT_TRUE(windows_.waitForLine("key " + std::to_string(window) + " 38 0"));
}

TEST_F(TestWindowsWmTest, DragDropsAFile) {
  TempFolder folder("drag");
  folder.write("drop me.txt", "dropped bytes");
  // The file on disk has a space in its name; here it is percent-encoded, as a URI needs it.
  const std::string escaped = (folder.path() / "drop%20me.txt").string();
  // text/uri-list ends each line with CR LF, so even a single URI is expected with them.
  const std::string uri = "file://" + (folder.path() / "drop%20me.txt").string() + "\r\n";

  struct Case {
    const char* name;
    std::optional<bool> targetAccepts;  // nothing: no window there
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"a window that takes files", true, true},
      {"a window that declines them", false, false},
      {"the bare desktop", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one case only: its destructor closes the connection and the window goes with it,
    // so the bare desktop case does not meet the window of the case before.
    std::optional<XdndTarget> target;
    int x = 5, y = 5;
    if (c.targetAccepts) {
      target.emplace(testWmDisplay(), *c.targetAccepts);
      ASSERT_TRUE(XWindowProbe::waitFor([&] { return x_.viewable(target->window()); }));
      // The window manager may place the window elsewhere than it asked, so its real area is read
      // back. At 100,100 with 300x200 the drag would end at 250,200.
      const auto area = x_.clientArea(target->window());
      ASSERT_TRUE(area);
      x = area->x + area->width / 2;
      y = area->y + area->height / 2;
    }
    EXPECT_EQ(windows_.drag(escaped, x, y), c.dropped);
    if (target) {
      if (c.dropped) {
        // Compared without a wait, so this counts on drag() returning only after the target has
        // stored the text.
        EXPECT_EQ(target->uris(), uri);
      } else {
        // A target that declined must not have been sent a drop at all; even an empty text here
        // would mean that one came.
        EXPECT_EQ(target->uris(), std::nullopt);
      }
    }
  }
}

}  // namespace
}  // namespace tessaranth::test
