#include "stats/agent_detection.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "stats/path_text.h"
#include "stats/terminal_apps.h"
#include "stats/terminal_focus_reader.h"
#include "wire/number.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// The identity that the terminal tables know an app by: its desktop identity, or, for an app
// without a desktop entry, the class of its windows.
const std::string& tableIdentity(const FrontApp& app) {
  return app.bundleId.empty() ? app.windowClass : app.bundleId;
}

std::string whole(double value) {
  if (!std::isfinite(value)) return "0";
  return std::to_string(saturating<long long>(value));
}

std::string focusText(const TerminalFocus& focus) {
  if (!focus.focused) return "focus outside the terminal";
  std::string text = "terminal in focus";
  if (focus.frame) {
    const Rect& f = *focus.frame;
    text +=
        " at " + whole(f.x) + "," + whole(f.y) + " " + whole(f.width) + "\u00d7" + whole(f.height);
  }
  return text;
}

}  // namespace

AgentDetection::Dependencies AgentDetection::Dependencies::live(std::shared_ptr<DesktopLayer> layer,
                                                                std::string home,
                                                                std::shared_ptr<Clock> clock) {
  Dependencies live;
  live.detector = AgentDetector(AgentDetector::ProcessProbe::live());
  live.processes = [] { return ProcessTable::snapshot(); };
  live.commands = [reader =
                       std::make_shared<AgentCommandsReader>(std::move(home), std::move(clock))](
                      const std::string& tool, const std::optional<std::string>& project) {
    return reader->commands(tool, project);
  };
  live.focus = [reader = TerminalFocusReader(std::move(layer))](std::int32_t pid, bool editor) {
    return reader.read(pid, editor);
  };
  return live;
}

AgentDetection::AgentDetection(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

AgentContext AgentDetection::update(const std::optional<FrontApp>& front, MonoTime now) {
  AgentContext context;
  if (!front) return context;
  context.app = front;
  const std::string& identity = tableIdentity(*front);
  const bool known = TerminalApps::isTerminal(identity);

  const bool reuse = scanned_ && scanned_->pid == front->pid &&
                     now - scanned_->at < (scanned_->terminal ? kTerminalScanLife : kOtherScanLife);
  if (!reuse) {
    const ProcessTable table = dependencies_.processes();
    AgentDetector::Found found = dependencies_.detector.agents(front->pid, known, table);
    scanned_ = Scan{front->pid, now, found.terminal, std::move(found.sessions)};
  }
  if (!scanned_->terminal) return context;

  // An app that is no known terminal but runs agents on terminals of its own is taken for an
  // editor: its terminals are somewhere inside its windows, not the windows themselves.
  const bool editor = known ? TerminalApps::isEditor(identity) : true;
  std::optional<TerminalFocus> read;
  if (dependencies_.focus) read = dependencies_.focus(front->pid, editor);
  // Unreadable focus: a terminal app's window is its terminal; an editor's focus may be anywhere.
  TerminalFocus focus =
      read.value_or(TerminalFocus{!editor, std::nullopt, std::nullopt, std::nullopt});
  context.session = AgentDetector::choose(scanned_->sessions, focus.title, focus.name);
  // An editor's window title names the file in front, not the terminal: it served the choice.
  if (editor) focus.title.reset();
  context.terminal = std::move(focus);

  const auto& commands = dependencies_.commands;
  if (context.session) {
    context.custom = commands(context.session->tool.id, context.session->directory);
  } else {
    context.custom = commands("claude-code", std::nullopt);
    auto codex = commands("codex", std::nullopt);
    context.custom.insert(context.custom.end(), codex.begin(), codex.end());
  }
  return context;
}

std::optional<FrontApp> AgentDetection::frontApp(const Workspace& workspace) {
  const auto snapshot = workspace.snapshot();
  if (!snapshot->front) return std::nullopt;
  FrontApp front;
  front.pid = *snapshot->front;
  if (const WorkspaceApp* app = snapshot->app(front.pid)) {
    front.bundleId = app->identity.bundleId;
    front.name = app->identity.name;
    front.windowClass = app->wmClass.windowClass;
  }
  if (front.name.empty()) front.name = front.bundleId;
  if (front.name.empty()) front.name = kUnnamedApp;
  return front;
}

std::string AgentDetection::summary(const AgentContext& context, const TerminalDevices& devices) {
  if (!context.app) return "nothing in front";
  // Names come from desktop files and folder names: printable, bounded, one line.
  const std::string name = printable(context.app->name);
  if (!context.terminal) return name + " (not a terminal)";
  const std::string focus = focusText(*context.terminal);
  const std::string count = std::to_string(context.custom.size());
  if (!context.session) {
    return name + ": " + focus + ", no agent in front; " + count + " own commands";
  }
  const AgentSession& session = *context.session;
  std::string device = "?";
  if (session.tty) device = printable(ProcessTable::ttyName(*session.tty, devices).value_or("?"));
  const std::string folder =
      session.directory ? printable(lastPathComponent(*session.directory)) : "?";
  return name + ": " + session.tool.name + " (pid " + std::to_string(session.pid) + ", " + device +
         ", " + folder + "), " + focus + ", " + count + " own commands";
}

}  // namespace tessaranth
