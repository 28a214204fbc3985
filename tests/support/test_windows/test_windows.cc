// tessaranth_test_windows: a helper process that owns windows for the tests that read windows back
// (a process's own windows are never listed, so the test cannot own them itself). XCB only.
//
//   tessaranth_test_windows [--display :N] [--stay] [COMMAND...]
//
// Runs each argument as a command line, then the lines of standard input; ends when input ends,
// and its windows go with its connection. With --stay it keeps running after its input ends, until
// a signal ends it (an app started the way a desktop starts one, with no input). Commands:
//   new KEY=VALUE...      creates and maps a window; prints "window ID" once the window manager
//                         lists it (at once on a server without one)
//   set ID KEY=VALUE...   changes a window
//   iconify ID            asks the window manager to iconify it (WM_CHANGE_STATE)
//   unmap ID | map ID | destroy ID
//   spawn FOLDER PROGRAM [ARG...]
//                         starts PROGRAM (a path, also its argv[0]) with the ARGs in FOLDER, in a
//                         session of its own on a new pseudo-terminal that becomes its controlling
//                         terminal, as a terminal app runs a shell; prints "child PID". Its output
//                         is not read, so it suits quiet programs. When input ends, children get
//                         SIGTERM and are reaped; when the program is killed, their terminal
//                         hangs up.
//   drag FILE X Y         drags the file at the path FILE (raw bytes as %XX) to the root position
//                         X,Y and drops it there through XDND, as a file manager would; prints
//                         "dropped" once the target took it, or "refused" when no XDND window is
//                         there, the target declines it or does not finish within 10 s (why goes
//                         to standard error).
// Keys: title=TEXT (raw bytes as %XX), class=INSTANCE[,CLASS], type=NAME[,NAME] (normal, dialog,
// dock, ...), state=NAME[,...] (hidden, above, skip_taskbar, ...), protocols=NAME[,...] (delete,
// take_focus, ping), pid=self|none|N (_NET_WM_PID), transient=ID|none, colour=RRGGBB,
// size=WxH, at=X,Y, desktop=N|all (set before mapping). An empty list removes the property.
// Output: "window ID", "delete ID" on WM_DELETE_WINDOW (the window stays), "key ID KEYCODE STATE"
// on a key press, "dropped" or "refused" after a drag. Mistakes in a command go to standard error,
// and the command is skipped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long "new" waits for the window manager to take a window before it answers anyway.
constexpr auto kManageTimeout = std::chrono::seconds(10);

constexpr std::uint32_t kNormalState = 1;
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kUSPosition = 1;
constexpr std::uint32_t kUSSize = 2;
constexpr std::uint32_t kStateRemove = 0;
constexpr std::uint32_t kStateAdd = 1;
constexpr std::uint32_t kSourceApplication = 1;
// The XDND version this source speaks (5 adds the accepted flag to XdndFinished).
constexpr std::uint32_t kXdndVersion = 5;
// How long a drag waits for the target's answers before it counts as refused.
constexpr auto kDragTimeout = std::chrono::seconds(10);

struct BadCommand {
  std::string message;
};

template <typename T>
struct XFree {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, XFree<T>>;

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::uint32_t number(std::string_view text, int base = 0) {
  std::string copy(text);
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(copy.c_str(), &end, base);
  if (copy.empty() || *end != '\0' || errno != 0 || value > 0xffffffffUL || copy[0] == '-') {
    throw BadCommand{"not a number: " + copy};
  }
  return static_cast<std::uint32_t>(value);
}

std::pair<std::uint32_t, std::uint32_t> numberPair(std::string_view text, char separator) {
  auto parts = split(text, separator);
  if (parts.size() != 2) throw BadCommand{"expected two numbers: " + std::string(text)};
  return {number(parts[0], 10), number(parts[1], 10)};
}

// A root coordinate, within X's 16 bits.
std::int32_t coordinate(const std::string& text) {
  bool negative = !text.empty() && text[0] == '-';
  auto magnitude = number(negative ? text.substr(1) : text, 10);
  if (magnitude > 0x7fff) throw BadCommand{"coordinate out of range: " + text};
  return negative ? -static_cast<std::int32_t>(magnitude) : static_cast<std::int32_t>(magnitude);
}

// A path as the file URI of text/uri-list: every byte outside the unreserved set and '/' as %XX.
std::string fileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      uri.push_back('%');
      uri.push_back(kHex[c >> 4]);
      uri.push_back(kHex[c & 0xf]);
    }
  }
  return uri;
}

std::string unescape(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      throw BadCommand{"a % escape needs two hex digits: " + std::string(text)};
    }
    bytes.push_back(static_cast<char>(number(text.substr(i + 1, 2), 16)));
    i += 2;
  }
  return bytes;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The attributes a "new" or "set" line names; absent ones stay as they are.
struct Attributes {
  std::optional<std::string> title;
  std::optional<std::pair<std::string, std::string>> wmClass;
  std::optional<std::vector<std::string>> types;
  std::optional<std::vector<std::string>> states;
  std::optional<std::vector<std::string>> protocols;
  std::optional<std::optional<std::uint32_t>> pid;
  std::optional<xcb_window_t> transientFor;
  std::optional<std::uint32_t> colour;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::optional<std::pair<std::int32_t, std::int32_t>> at;
  std::optional<std::uint32_t> desktop;
};

Attributes parseAttributes(const std::vector<std::string>& words, std::size_t first) {
  Attributes a;
  for (std::size_t i = first; i < words.size(); ++i) {
    const auto& word = words[i];
    auto equals = word.find('=');
    if (equals == std::string::npos) throw BadCommand{"expected KEY=VALUE: " + word};
    const std::string key = word.substr(0, equals);
    const std::string value = word.substr(equals + 1);
    if (key == "title") {
      a.title = unescape(value);
    } else if (key == "class") {
      auto parts = split(unescape(value), ',');
      if (parts.empty() || parts.size() > 2) throw BadCommand{"class=INSTANCE[,CLASS]"};
      a.wmClass = {parts[0], parts.size() == 2 ? parts[1] : parts[0]};
    } else if (key == "type") {
      a.types = split(value, ',');
    } else if (key == "state") {
      a.states = split(value, ',');
    } else if (key == "protocols") {
      a.protocols = split(value, ',');
    } else if (key == "pid") {
      if (value == "none") {
        a.pid = std::optional<std::uint32_t>();
      } else {
        a.pid = value == "self" ? static_cast<std::uint32_t>(::getpid()) : number(value);
      }
    } else if (key == "transient") {
      a.transientFor = value == "none" ? xcb_window_t{XCB_NONE} : number(value);
    } else if (key == "colour") {
      a.colour = number(value, 16) & 0xffffffu;
    } else if (key == "size") {
      a.size = numberPair(value, 'x');
      if (a.size->first == 0 || a.size->second == 0 || a.size->first > 0x7fff ||
          a.size->second > 0x7fff) {
        throw BadCommand{"size out of range: " + value};
      }
    } else if (key == "at") {
      auto parts = split(value, ',');
      if (parts.size() != 2) throw BadCommand{"at=X,Y"};
      a.at = std::make_pair(coordinate(parts[0]), coordinate(parts[1]));
    } else if (key == "desktop") {
      a.desktop = value == "all" ? 0xffffffffu : number(value, 10);
    } else {
      throw BadCommand{"unknown key: " + key};
    }
  }
  return a;
}

// The programs "spawn" started, each on a terminal whose other side this program holds open.
class Children {
 public:
  Children() = default;
  Children(const Children&) = delete;
  Children& operator=(const Children&) = delete;
  ~Children() {
    for (const auto& child : children_) ::kill(child.pid, SIGTERM);
    for (const auto& child : children_) {
      ::waitpid(child.pid, nullptr, 0);
      ::close(child.master);
    }
  }

  // "spawn FOLDER PROGRAM [ARG...]": the child's pid.
  pid_t spawn(const std::vector<std::string>& words) {
    if (words.size() < 3) throw BadCommand{"spawn FOLDER PROGRAM [ARG...]"};
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) throw BadCommand{"no pseudo-terminal: " + std::string(std::strerror(errno))};
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
      ::close(master);
      throw BadCommand{"no pseudo-terminal"};
    }
    // A session leader's first open of a terminal makes it the controlling one, with the
    // leader's group in the foreground.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, name, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, words[1].c_str());
    std::vector<char*> argv;
    for (std::size_t i = 2; i < words.size(); ++i) {
      argv.push_back(const_cast<char*>(words[i].c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, words[2].c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
      ::close(master);
      throw BadCommand{"cannot start " + words[2] + ": " + std::strerror(failed)};
    }
    children_.push_back({pid, master});
    return pid;
  }

 private:
  struct Child {
    pid_t pid;
    int master;
  };
  std::vector<Child> children_;
};

class Windows {
 public:
  explicit Windows(xcb_connection_t* c)
      : c_(c), screen_(xcb_setup_roots_iterator(xcb_get_setup(c)).data) {
    // A window manager announces itself here; without one, a window is ready once mapped.
    Reply<xcb_get_property_reply_t> check(xcb_get_property_reply(
        c_,
        xcb_get_property(c_, 0, screen_->root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0,
                         1),
        nullptr));
    managed_ =
        check && check->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(check.get()) == 4;
    if (managed_) {
      const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &mask);
    }
  }

  // Runs one command line; after "new", waiting() names the window until finishWaiting() prints it.
  void run(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    if (words.empty()) return;
    const auto& verb = words[0];
    if (verb == "new") {
      create(parseAttributes(words, 1));
      return;
    }
    if (verb == "drag") {
      startDrag(words);
      return;
    }
    if (verb == "spawn") {
      const pid_t pid = children_.spawn(words);
      std::printf("child %d\n", static_cast<int>(pid));
      std::fflush(stdout);
      return;
    }
    if (words.size() < 2) throw BadCommand{verb + " needs a window id"};
    const xcb_window_t window = number(words[1]);
    auto it = windows_.find(window);
    if (it == windows_.end()) throw BadCommand{"not a window of this program: " + words[1]};
    if (verb == "set") {
      apply(window, parseAttributes(words, 2), it->second);
    } else if (words.size() > 2) {
      throw BadCommand{verb + " takes only a window id"};
    } else if (verb == "iconify") {
      std::uint32_t data[5] = {kIconicState, 0, 0, 0, 0};
      sendToRoot(window, atom("WM_CHANGE_STATE"), data);
    } else if (verb == "unmap") {
      xcb_unmap_window(c_, window);
      // ICCCM's withdrawal: a synthetic UnmapNotify tells the manager even if the real one is lost.
      xcb_unmap_notify_event_t event{};
      event.response_type = XCB_UNMAP_NOTIFY;
      event.event = screen_->root;
      event.window = window;
      xcb_send_event(c_, 0, screen_->root,
                     XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                     reinterpret_cast<const char*>(&event));
      it->second = false;
    } else if (verb == "map") {
      xcb_map_window(c_, window);
      it->second = true;
    } else if (verb == "destroy") {
      xcb_destroy_window(c_, window);
      windows_.erase(it);
    } else {
      throw BadCommand{"unknown command: " + verb};
    }
  }

  // The window that "new" created while the manager has not listed it yet.
  std::optional<xcb_window_t> waiting() const { return waiting_; }
  Clock::time_point waitingSince() const { return waitingSince_; }

  // Prints the waiting window's id once the manager lists it, or when `force` says to stop waiting.
  void finishWaiting(bool force) {
    if (!waiting_) return;
    if (!force && managed_ && !listed(*waiting_)) return;
    if (!managed_) {
      // Without a manager the window is mapped once the server has handled the requests.
      std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    std::printf("window %u\n", *waiting_);
    std::fflush(stdout);
    waiting_.reset();
  }

  // A drag in progress holds the commands after it, as "new" does until its window is listed.
  bool dragging() const { return drag_.has_value(); }
  Clock::time_point dragDeadline() const { return drag_ ? drag_->deadline : Clock::now(); }
  void endDragIfLate() {
    if (drag_ && Clock::now() >= drag_->deadline) {
      leaveDrag();
      endDrag(false, "the target did not answer in time");
    }
  }

  void handle(const xcb_generic_event_t* event) {
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        answerSelection(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
        break;
      case 0: {
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        std::fprintf(stderr, "test_windows: X error %u (request %u, value %u)\n", error->error_code,
                     error->major_code, error->resource_id);
        break;
      }
      case XCB_KEY_PRESS: {
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        std::printf("key %u %u %u\n", key->event, key->detail, key->state);
        std::fflush(stdout);
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->format == 32 && drag_ && message->window == drag_->source) {
          dragAnswer(*message);
          break;
        }
        if (message->type != atom("WM_PROTOCOLS") || message->format != 32) break;
        const xcb_atom_t protocol = message->data.data32[0];
        if (protocol == atom("WM_DELETE_WINDOW")) {
          std::printf("delete %u\n", message->window);
          std::fflush(stdout);
        } else if (protocol == atom("WM_TAKE_FOCUS")) {
          xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, message->window, message->data.data32[1]);
        } else if (protocol == atom("_NET_WM_PING")) {
          xcb_client_message_event_t pong = *message;
          pong.window = screen_->root;
          xcb_send_event(c_, 0, screen_->root,
                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                         reinterpret_cast<const char*>(&pong));
        }
        break;
      }
      default:
        break;
    }
  }

 private:
  xcb_atom_t atom(const std::string& name) {
    if (auto it = atoms_.find(name); it != atoms_.end()) return it->second;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr));
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    atoms_.emplace(name, value);
    return value;
  }

  std::vector<xcb_atom_t> atoms(const std::vector<std::string>& names, const std::string& prefix,
                                const std::map<std::string, std::string>& aliases = {}) {
    std::vector<xcb_atom_t> result;
    for (const auto& name : names) {
      auto alias = aliases.find(name);
      result.push_back(atom(alias != aliases.end() ? alias->second : prefix + upper(name)));
    }
    return result;
  }

  std::vector<xcb_atom_t> stateAtoms(const std::vector<std::string>& names) {
    return atoms(names, "_NET_WM_STATE_");
  }

  std::vector<std::uint32_t> property32(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, name, type, 0, 4096), nullptr));
    if (!reply || reply->format != 32 || reply->type != type) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
  }

  bool listed(xcb_window_t window) {
    auto list = property32(screen_->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    return std::find(list.begin(), list.end(), window) != list.end();
  }

  void setProperty(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, int format,
                   std::size_t count, const void* data) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, name, type,
                        static_cast<std::uint8_t>(format), static_cast<std::uint32_t>(count), data);
  }

  void sendToRoot(xcb_window_t window, xcb_atom_t type, const std::uint32_t (&data)[5]) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data32, data, sizeof data);
    xcb_send_event(c_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }

  // The XDND source's side of a drop: enter and position, then the drop once the target says it
  // takes the file, the file's URI when it converts the selection, and its finish.
  struct Drag {
    xcb_window_t source = XCB_NONE;
    xcb_window_t target = XCB_NONE;
    std::uint32_t version = kXdndVersion;
    std::string uriList;
    bool dropped = false;
    Clock::time_point deadline;
  };

  void startDrag(const std::vector<std::string>& words) {
    if (words.size() != 4) throw BadCommand{"drag FILE X Y"};
    const std::string path = unescape(words[1]);
    if (path.empty() || path[0] != '/') throw BadCommand{"drag needs an absolute path"};
    const std::int32_t x = coordinate(words[2]);
    const std::int32_t y = coordinate(words[3]);
    if (!dragSource_) {
      dragSource_ = xcb_generate_id(c_);
      xcb_create_window(c_, 0, *dragSource_, screen_->root, -1, -1, 1, 1, 0,
                        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    const auto target = dropTarget(static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
    if (!target) {
      std::fprintf(stderr, "test_windows: no XDND window at %d,%d\n", x, y);
      std::printf("refused\n");
      std::fflush(stdout);
      return;
    }
    drag_ = Drag{*dragSource_,           target->first, std::min(kXdndVersion, target->second),
                 fileUri(path) + "\r\n", false,         Clock::now() + kDragTimeout};
    xcb_set_selection_owner(c_, drag_->source, atom("XdndSelection"), XCB_CURRENT_TIME);
    sendDnd("XdndEnter",
            {drag_->source, drag_->version << 24, atom("text/uri-list"), XCB_NONE, XCB_NONE});
    const auto at = (static_cast<std::uint32_t>(x & 0xffff) << 16) | (y & 0xffff);
    sendDnd("XdndPosition", {drag_->source, 0, at, XCB_CURRENT_TIME, atom("XdndActionCopy")});
  }

  // The XDND-aware window under a root position: the first one on the way down from the root
  // (a managed window's frame is not aware, the client inside it is), and its version.
  std::optional<std::pair<xcb_window_t, std::uint32_t>> dropTarget(std::int16_t x, std::int16_t y) {
    xcb_window_t window = screen_->root;
    while (true) {
      Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
          c_, xcb_translate_coordinates(c_, screen_->root, window, x, y), nullptr));
      if (!reply || reply->child == XCB_NONE) return std::nullopt;
      window = reply->child;
      const auto aware = property32(window, atom("XdndAware"), XCB_ATOM_ATOM);
      if (!aware.empty()) return std::make_pair(window, aware[0]);
    }
  }

  void sendDnd(const std::string& type, const std::uint32_t (&data)[5]) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = drag_->target;
    event.type = atom(type);
    std::memcpy(event.data.data32, data, sizeof data);
    xcb_send_event(c_, 0, drag_->target, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
  }

  void dragAnswer(const xcb_client_message_event_t& message) {
    if (message.data.data32[0] != drag_->target) return;
    const bool accepted = (message.data.data32[1] & 1) != 0;
    if (message.type == atom("XdndStatus") && !drag_->dropped) {
      if (!accepted) {
        leaveDrag();
        endDrag(false, "the target declined the file");
        return;
      }
      drag_->dropped = true;
      sendDnd("XdndDrop", {drag_->source, 0, XCB_CURRENT_TIME, 0, 0});
    } else if (message.type == atom("XdndFinished")) {
      // Before version 5 a finish carries no verdict: the drop went through.
      endDrag(drag_->version < 5 || accepted, "the target did not take the file");
    }
  }

  void leaveDrag() { sendDnd("XdndLeave", {drag_->source, 0, 0, 0, 0}); }

  void endDrag(bool dropped, const char* why) {
    if (!dropped) std::fprintf(stderr, "test_windows: drag refused: %s\n", why);
    std::printf(dropped ? "dropped\n" : "refused\n");
    std::fflush(stdout);
    drag_.reset();
  }

  // The target converting XdndSelection: the file's URI as text/uri-list, or the list of targets.
  void answerSelection(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = XCB_NONE;
    const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
    if (drag_ && request.owner == drag_->source && request.selection == atom("XdndSelection")) {
      if (request.target == atom("text/uri-list")) {
        setProperty(request.requestor, property, request.target, 8, drag_->uriList.size(),
                    drag_->uriList.data());
        notify.property = property;
      } else if (request.target == atom("TARGETS")) {
        const xcb_atom_t targets[] = {atom("TARGETS"), atom("text/uri-list")};
        setProperty(request.requestor, property, XCB_ATOM_ATOM, 32, 2, targets);
        notify.property = property;
      }
    }
    xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
  }

  void create(const Attributes& attributes) {
    const xcb_window_t window = xcb_generate_id(c_);
    const auto size = attributes.size.value_or(std::make_pair(200u, 100u));
    const auto at = attributes.at.value_or(std::make_pair(0, 0));
    const std::uint32_t values[] = {attributes.colour.value_or(0x808080u),
                                    XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window, screen_->root,
                      static_cast<std::int16_t>(at.first), static_cast<std::int16_t>(at.second),
                      static_cast<std::uint16_t>(size.first),
                      static_cast<std::uint16_t>(size.second), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    windows_.emplace(window, false);

    // What a plain application sets; the line's attributes replace it.
    Attributes full = attributes;
    if (!full.title) full.title = "Test Window";
    if (!full.wmClass) full.wmClass = {"test_windows", "TestWindows"};
    if (!full.pid) full.pid = static_cast<std::uint32_t>(::getpid());
    apply(window, full, false);
    // Tell the manager the position was chosen, so that it keeps it.
    std::uint32_t hints[18] = {};
    hints[0] = kUSSize | (attributes.at ? kUSPosition : 0);
    hints[1] = static_cast<std::uint32_t>(at.first);
    hints[2] = static_cast<std::uint32_t>(at.second);
    hints[3] = size.first;
    hints[4] = size.second;
    setProperty(window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    std::uint32_t wmHints[9] = {};
    wmHints[0] = 1 | 2;  // InputHint | StateHint
    wmHints[1] = 1;      // takes keyboard input
    wmHints[2] = kNormalState;
    setProperty(window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, wmHints);

    xcb_map_window(c_, window);
    windows_[window] = true;
    waiting_ = window;
    waitingSince_ = Clock::now();
  }

  void apply(xcb_window_t window, const Attributes& a, bool mapped) {
    if (a.title) {
      setProperty(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, a.title->size(), a.title->data());
      setProperty(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, a.title->size(),
                  a.title->data());
    }
    if (a.wmClass) {
      std::string both = a.wmClass->first + '\0' + a.wmClass->second + '\0';
      setProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, both.size(), both.data());
    }
    if (a.types) {
      auto types = atoms(*a.types, "_NET_WM_WINDOW_TYPE_");
      setProperty(window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, types.size(),
                  types.data());
    }
    if (a.protocols) {
      auto protocols = atoms(*a.protocols, "",
                             {{"delete", "WM_DELETE_WINDOW"},
                              {"take_focus", "WM_TAKE_FOCUS"},
                              {"ping", "_NET_WM_PING"}});
      setProperty(window, atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, protocols.size(),
                  protocols.data());
    }
    if (a.pid) {
      if (*a.pid) {
        setProperty(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &**a.pid);
      } else {
        xcb_delete_property(c_, window, atom("_NET_WM_PID"));
      }
    }
    if (a.transientFor) {
      if (*a.transientFor != XCB_NONE) {
        setProperty(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &*a.transientFor);
      } else {
        xcb_delete_property(c_, window, XCB_ATOM_WM_TRANSIENT_FOR);
      }
    }
    if (a.colour) {
      xcb_change_window_attributes(c_, window, XCB_CW_BACK_PIXEL, &*a.colour);
      xcb_clear_area(c_, 0, window, 0, 0, 0, 0);
    }
    if (a.size || a.at) {
      std::uint16_t mask = 0;
      std::vector<std::uint32_t> values;
      if (a.at) {
        mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
        values.push_back(static_cast<std::uint32_t>(a.at->first));
        values.push_back(static_cast<std::uint32_t>(a.at->second));
      }
      if (a.size) {
        mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
        values.push_back(a.size->first);
        values.push_back(a.size->second);
      }
      xcb_configure_window(c_, window, mask, values.data());
    }
    // A managed window's state and desktop belong to the manager: a mapped window asks it.
    if (a.states) {
      auto wanted = stateAtoms(*a.states);
      if (!mapped) {
        setProperty(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, wanted.size(), wanted.data());
      } else {
        for (xcb_atom_t state : property32(window, atom("_NET_WM_STATE"), XCB_ATOM_ATOM)) {
          if (std::find(wanted.begin(), wanted.end(), state) != wanted.end()) continue;
          std::uint32_t data[5] = {kStateRemove, state, 0, kSourceApplication, 0};
          sendToRoot(window, atom("_NET_WM_STATE"), data);
        }
        for (xcb_atom_t state : wanted) {
          std::uint32_t data[5] = {kStateAdd, state, 0, kSourceApplication, 0};
          sendToRoot(window, atom("_NET_WM_STATE"), data);
        }
      }
    }
    if (a.desktop) {
      if (!mapped) {
        setProperty(window, atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1, &*a.desktop);
      } else {
        std::uint32_t data[5] = {*a.desktop, kSourceApplication, 0, 0, 0};
        sendToRoot(window, atom("_NET_WM_DESKTOP"), data);
      }
    }
  }

  Children children_;
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  bool managed_ = false;
  std::map<std::string, xcb_atom_t> atoms_;
  std::map<xcb_window_t, bool> windows_;  // each window of this program: mapped or not
  std::optional<xcb_window_t> waiting_;
  Clock::time_point waitingSince_;
  std::optional<xcb_window_t> dragSource_;
  std::optional<Drag> drag_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string display;
  std::deque<std::string> commands;
  bool stay = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
      display = argv[++i];
    } else if (std::strcmp(argv[i], "--stay") == 0) {
      stay = true;
    } else {
      commands.emplace_back(argv[i]);
    }
  }
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "test_windows: cannot open display %s\n", display.c_str());
    xcb_disconnect(c);
    return 1;
  }

  int status = 0;
  {
    Windows windows(c);
    std::string input;
    bool inputOpen = true;
    while (true) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        windows.handle(event);
        std::free(event);
      }
      if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "test_windows: the X connection broke\n");
        status = 1;
        break;
      }
      if (windows.waiting()) {
        windows.finishWaiting(Clock::now() - windows.waitingSince() >= kManageTimeout);
      }
      windows.endDragIfLate();
      const bool busy = windows.waiting() || windows.dragging();
      if (!busy && !commands.empty()) {
        try {
          windows.run(commands.front());
        } catch (const BadCommand& bad) {
          std::fprintf(stderr, "test_windows: %s in \"%s\"\n", bad.message.c_str(),
                       commands.front().c_str());
        }
        commands.pop_front();
        xcb_flush(c);
        continue;
      }
      if (!busy && commands.empty() && !inputOpen && !stay) break;

      xcb_flush(c);
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0},
                       {STDIN_FILENO, static_cast<short>(inputOpen ? POLLIN : 0), 0}};
      int timeout = -1;
      if (windows.waiting()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            windows.waitingSince() + kManageTimeout - Clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      if (windows.dragging()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(windows.dragDeadline() -
                                                                          Clock::now());
        const int dragLeft = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        timeout = timeout < 0 ? dragLeft : std::min(timeout, dragLeft);
      }
      if (::poll(fds, inputOpen ? 2 : 1, timeout) < 0 && errno != EINTR) {
        status = 1;
        break;
      }
      // Lines queue up while "new" waits, so commands run in order.
      if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char chunk[4096];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count <= 0) {
          inputOpen = false;
          if (!input.empty()) commands.push_back(std::move(input));
          input.clear();
        } else {
          input.append(chunk, static_cast<std::size_t>(count));
          for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
            commands.push_back(input.substr(0, end));
            input.erase(0, end + 1);
          }
        }
      }
    }
  }
  xcb_disconnect(c);
  return status;
}
