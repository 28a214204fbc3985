/*
 * Prints to the console what agent detection finds, either once for one app or for a while as
 * messages arrive. A one-time run picks an app, takes one process table, finds the agent sessions
 * and the terminal focus, chooses a session from them, and then lets a separate detection do the
 * whole check and prints its encoded result. A watch registers a console client, runs the main
 * loop for the given time and removes the client again. The system is reached through functions in
 * the dependencies, and many of them may be left empty, in which case a default stands in.
 */
#include "diagnostics/agent_context_debug.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "stats/terminal_apps.h"
#include "wire/decimal.h"
#include "wire/json.h"
#include "wire/printable.h"
#include "wire/utf8.h"

namespace tessaranth {
namespace {

// A floating-point number as the command line gives it: an optional sign, then a decimal
// number with an optional exponent (infinities and NaN read too, and are judged later).
std::optional<double> floatingNumber(std::string_view text) {
  // from_chars reads a leading minus but refuses a plus, so the plus is taken off here. A second
  // sign is then refused, or "+-5" would read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto result =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be used up: "5" reads, while "5s" stops at the "s" and gives nothing.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string fixed2(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The shortest form that reads back unchanged, with ".0" after a whole value ("2315.0").
std::string decimalText(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // A form such as "1e+22" or "0.5" already reads as floating-point and stays as it is, and so do
  // infinity and NaN.
  if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string rectText(const Rect& rect) {
  return "(" + decimalText(rect.x) + ", " + decimalText(rect.y) + ", " + decimalText(rect.width) +
         ", " + decimalText(rect.height) + ")";
}

// The identity the terminal tables know an app by.
const std::string& tableIdentity(const FrontApp& app) {
  return app.bundleId.empty() ? app.windowClass : app.bundleId;
}

// A JSON number as the console shows it: whole values without a fraction (1, 0.25).
std::string jsonNumber(const JsonValue* value) {
  // A missing member or one of another type shows as 0, so callers can pass the result of member()
  // without checking it.
  if (!value || !value->is_number()) return "0";
  if (value->is_number_integer()) {
    // The two kinds are read apart because an unsigned value above the signed range would not
    // survive as an int64_t.
    return value->is_number_unsigned() ? std::to_string(value->get<std::uint64_t>())
                                       : std::to_string(value->get<std::int64_t>());
  }
  const double number = value->get<double>();
  // The bound keeps the cast within the range of long long, where an overflow would be undefined.
  // 3.0 becomes "3", while 0.25 and 1e20 go on to the shortest form below.
  if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e15) {
    return std::to_string(static_cast<long long>(number));
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

// The result points into `object`, so it holds only while that object lives unchanged. Null stands
// both for a missing key and for a value that is no object, which lets lookups be chained.
const JsonValue* member(const JsonValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// The console client of the watch: prints every message it is sent.
class Console final : public AgentContextClient {
 public:
  Console(std::string id, AgentContextDebug::Print print, std::shared_ptr<Clock> clock)
      : id_(std::move(id)),
        print_(std::move(print)),
        clock_(std::move(clock)),
        start_(clock_->now()) {}

  std::string clientId() const override { return id_; }
  // Prints before it returns, on whichever thread delivers the message, with the time counted from
  // the client's construction on the same clock.
  void sendAsync(MsgType type, Bytes payload) override {
    print_(AgentContextDebug::consoleLine(toSeconds(clock_->now() - start_), type, payload));
  }

 private:
  const std::string id_;
  const AgentContextDebug::Print print_;
  const std::shared_ptr<Clock> clock_;
  const MonoTime start_;
};

// Random bytes keep the ids of separate watches apart, since a client is removed by its id.
std::string freshId() {
  const Bytes bytes = randomBytes(16);
  return "agent-context-debug-" + hex(bytes);
}

}  // namespace

AgentContextDebug::Request AgentContextDebug::parse(const std::vector<std::string>& arguments) {
  Request request;
  if (arguments.empty()) return request;
  if (arguments[0] == "--watch") {
    std::optional<double> seconds;
    // A missing or unreadable number gives the default. One that reads but lies out of range is
    // kept here and replaced later by watchSeconds().
    if (arguments.size() > 1) seconds = floatingNumber(arguments[1]);
    request.watchSeconds = seconds.value_or(kDefaultWatchSeconds);
    return request;
  }
  request.pid = parseDecimal<std::int32_t>(arguments[0]);
  return request;
}

double AgentContextDebug::watchSeconds(double requested) {
  // NaN fails both comparisons, so it needs the check of its own. A value out of range is replaced
  // by the default and not clamped to the nearest limit; 0 and the maximum themselves are
  // accepted.
  if (!std::isfinite(requested) || requested < 0 || requested > kMaxWatchSeconds) {
    return kDefaultWatchSeconds;
  }
  return requested;
}

std::string AgentContextDebug::describe(
    const AgentSession& session, double nowSeconds,
    const std::function<std::optional<std::string>(std::int32_t)>& ttyName) {
  std::string device = "?";
  // The device stays "?" when the session has no terminal, when no lookup was given and when the
  // lookup finds nothing.
  if (session.tty && ttyName) device = ttyName(*session.tty).value_or("?");
  std::string input = "unknown";
  // A time of zero or less means that no input is known. Otherwise the age is cut to whole
  // seconds: 100.9 now and 98.2 then differ by 2.7 and give "2 s ago".
  if (session.lastInput > 0) {
    const double ago = std::trunc(nowSeconds - session.lastInput);
    // Infinity and NaN must not reach the cast, which is undefined for them.
    input = (std::isfinite(ago) ? std::to_string(static_cast<long long>(ago)) : "?") + " s ago";
  }
  return printable(session.tool.name) + " pid " + std::to_string(session.pid) + " (" +
         printable(session.processName) + ") on " + printable(device) + ", last input " + input +
         ", in " + (session.directory ? printable(*session.directory) : "?");
}

void AgentContextDebug::run(std::optional<std::int32_t> pid, const Dependencies& deps) {
  const Print& print = deps.print;
  const std::vector<RunningApp> running =
      deps.runningApps ? deps.runningApps() : std::vector<RunningApp>{};
  std::optional<FrontApp> app;
  if (pid) {
    for (const RunningApp& one : running) {
      if (one.app.pid == *pid) app = one.app;
    }
  }
  // A pid that matches no running app falls back to the app in front, just as when no pid was
  // given.
  if (!app && deps.frontApp) app = deps.frontApp();

  print(std::string("accessibility: ") +
        (deps.accessibility ? "yes" : "no (no titles or terminal focus)"));
  // Everything below reads the app, so the report ends here without one.
  if (!app) {
    print("nothing in front");
    return;
  }
  const std::string& identity = tableIdentity(*app);
  const bool known = TerminalApps::isTerminal(identity);
  print("in front: " + printable(app->name) + " (" + printable(app->bundleId) + ", pid " +
        std::to_string(app->pid) + "); known terminal app: " + (known ? "true" : "false"));

  auto start = std::chrono::steady_clock::now();
  // Taken once and used again for the other apps at the end, so that all the searches see the same
  // processes and the cost is paid once.
  const ProcessTable table = deps.processes ? deps.processes() : ProcessTable();
  const double tableMs = millisecondsSince(start);
  start = std::chrono::steady_clock::now();
  const AgentDetector::Found found = deps.detector.agents(app->pid, known, table);
  const double agentsMs = millisecondsSince(start);
  start = std::chrono::steady_clock::now();
  // An app outside the terminal tables is asked about as an editor too, since a terminal may be
  // only one part of its window.
  const bool editor = !known || TerminalApps::isEditor(identity);
  std::optional<TerminalFocus> focus;
  if (deps.focus) focus = deps.focus(app->pid, editor);
  const double focusMs = millisecondsSince(start);
  print("cost: process table " + fixed2(tableMs) + " ms (" + std::to_string(table.byPid().size()) +
        " processes), agents " + fixed2(agentsMs) + " ms, focus " + fixed2(focusMs) + " ms");
  print(std::string("terminal: ") + (found.terminal ? "true" : "false"));

  if (focus) {
    std::string line = "focus: ";
    line += focus->focused ? "in a terminal" : "elsewhere";
    if (focus->frame) line += " frame " + rectText(*focus->frame);
    line += ", title ";
    line += focus->title ? "\"" + printable(*focus->title) + "\"" : "-";
    line += ", terminal's name " + (focus->name ? printable(*focus->name) : std::string("-"));
    print(line);
  }
  const double now = deps.wallSeconds ? deps.wallSeconds() : 0;
  for (const AgentSession& session : found.sessions) {
    print("  " + describe(session, now, deps.ttyName));
  }
  // Without a focus reading both hints are empty, and the choice rests on the sessions alone.
  const std::optional<std::string> title = focus ? focus->title : std::nullopt;
  const std::optional<std::string> name = focus ? focus->name : std::nullopt;
  const auto chosen = AgentDetector::choose(found.sessions, title, name);
  print("chosen: " + (chosen ? describe(*chosen, now, deps.ttyName) : std::string("none")));

  AgentContext context;
  // Without a detection the context stays as constructed, and the lines below still print from it.
  if (deps.makeDetection) {
    std::unique_ptr<AgentDetection> detection = deps.makeDetection();
    // The clock starts after the detection is made, so the figure covers the update alone. That
    // update does its own check and takes nothing from the steps timed above except the app.
    start = std::chrono::steady_clock::now();
    context = detection->update(app, std::chrono::steady_clock::now());
    print("whole check: " + fixed2(millisecondsSince(start)) + " ms");
  }
  print("own commands: " + std::to_string(context.custom.size()));
  // The line above gives the full count; the list itself stops at kListedCommands.
  for (std::size_t i = 0; i < context.custom.size() && i < kListedCommands; ++i) {
    const AgentCommand& command = context.custom[i];
    print("  " + printable(command.name) + " (" + printable(command.kind) + ", " +
          printable(command.scope) + "): " + printable(command.description));
  }
  print("AGENT_CONTEXT on the main display:");
  const std::optional<Rect> display = deps.mainDisplay ? deps.mainDisplay() : std::nullopt;
  // The encoded message is bytes, so it is first read leniently as UTF-8 and then made printable.
  print(printable(utf8::lenientText(ByteView(context.encoded(display))), kWholeText));

  print("agents in other apps:");
  for (const RunningApp& other : running) {
    // The app reported above is left out here, and so are apps not marked regular. An app without
    // sessions prints no line.
    if (!other.regular || other.app.pid == app->pid) continue;
    const bool otherKnown = TerminalApps::isTerminal(tableIdentity(other.app));
    const AgentDetector::Found theirs = deps.detector.agents(other.app.pid, otherKnown, table);
    for (const AgentSession& session : theirs.sessions) {
      print("  " + printable(other.app.name.empty() ? std::string("?") : other.app.name) + ": " +
            describe(session, now, deps.ttyName));
    }
  }
}

void AgentContextDebug::watch(double seconds, const WatchDependencies& deps) {
  const double usable = watchSeconds(seconds);
  auto console = std::make_shared<Console>(freshId(), deps.print, deps.clock);
  // The announced time drops its fraction, so 7.9 is shown as 7 while the loop below still gets
  // 7.9. The cast relies on watchSeconds() having ruled out NaN and infinity.
  deps.print("watching for " + std::to_string(static_cast<long long>(usable)) +
             " s (switch apps or terminal tabs to see it change)");
  // The client is registered before the loop runs, so that changes during it are printed, and
  // removed by its id only afterwards.
  if (deps.watch) deps.watch(console);
  // The namespace is spelled out because the parameter `seconds` hides the function of that name.
  if (deps.runMainFor) deps.runMainFor(tessaranth::seconds(usable));
  if (deps.remove) deps.remove(console->clientId());
}

std::string AgentContextDebug::consoleLine(double sinceStart, MsgType type, ByteView payload) {
  JsonValue object = JsonValue::object();
  // A payload that is not a JSON object leaves the empty one in place. The line is still printed,
  // with its byte count and "-, not a terminal, no agent".
  if (auto parsed = parseJson(payload); parsed && parsed->is_object()) object = std::move(*parsed);

  std::string tool = "no agent";
  if (const JsonValue* name = member(object, "toolName"); name && name->is_string()) {
    tool = printable(name->get<std::string>());
  }
  std::string app = "-";
  if (const JsonValue* owner = member(object, "app"); owner && owner->is_object()) {
    if (const JsonValue* name = member(*owner, "name"); name && name->is_string()) {
      app = printable(name->get<std::string>());
    }
  }
  std::string terminal = "not a terminal";
  if (const JsonValue* focus = member(object, "terminal"); focus && focus->is_object()) {
    const JsonValue* focused = member(*focus, "focused");
    // A "focused" member that is missing or not a boolean counts as false. Only when "terminal"
    // itself is no object does the text stay "not a terminal".
    terminal = focused && focused->is_boolean() && focused->get<bool>() ? "terminal in focus"
                                                                        : "focus elsewhere";
    if (const JsonValue* frame = member(*focus, "frame"); frame && frame->is_object()) {
      // A frame with x 10, y 20, w 300 and h 200 reads " at 10,20 300×200"; a side that is missing
      // shows as 0.
      terminal += " at " + jsonNumber(member(*frame, "x")) + "," + jsonNumber(member(*frame, "y")) +
                  " " + jsonNumber(member(*frame, "w")) + "\u00d7" +
                  jsonNumber(member(*frame, "h"));
    }
  }
  char head[64];
  // The time is padded to five characters so that lines stay aligned: 3.21 gives "  3.2" and 12.34
  // gives " 12.3". The size after it is that of the raw payload, whether or not it parsed.
  std::snprintf(head, sizeof head, "%5.1f s AGENT_CONTEXT (0x%X) ", sinceStart,
                static_cast<unsigned>(type));
  return head + std::to_string(payload.size()) + " bytes: " + app + ", " + terminal + ", " + tool;
}

}  // namespace tessaranth
