// The agent group's commands cases: a home and a project folder written to disk, read by the
// real commands reader, with links out of the project and a FIFO that must never be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "selftest/agent_context_self_test.h"
#include "selftest/fixture_folder.h"
#include "stats/agent_commands_reader.h"

namespace tessaranth::AgentContextSelfTest {
namespace {

// A clock that stands still: the readers' cache never runs out while the group runs.
class StillClock final : public Clock {
 public:
  // Gives the instant at which the clock was made, however much time really passes, so an age
  // computed from two calls is zero.
  MonoTime now() const override { return at_; }
  WallTime wallNow() const override { return std::chrono::system_clock::now(); }
  // Drops the callback and returns an empty handle: nothing that waits for a timer of this clock
  // would ever be woken.
  TimerHandle wakeAt(MonoTime, std::function<void()>) override { return {}; }

 private:
  MonoTime at_ = std::chrono::steady_clock::now();
};

// The sample password of the secret outside the project; it must show in no description.
constexpr std::string_view kPassword = "fenwix9";

// Makes the missing parent folders first and replaces an existing file. Failures are not reported
// here; a file that was not written shows in the case that looks for it.
void write(const std::string& path, std::string_view text) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// `at` is where the link lies and `to` what it points to, the reverse of the order
// create_symlink() takes.
void link(const std::string& at, const std::string& to) {
  std::error_code ignored;
  std::filesystem::create_symlink(to, at, ignored);
}

std::vector<std::string> namesOf(const std::vector<AgentCommand>& commands) {
  std::vector<std::string> names;
  for (const AgentCommand& command : commands) names.push_back(command.name);
  return names;
}

bool holds(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The pointer leads into `commands`, which must outlive it; nullptr when no command has the name.
const AgentCommand* first(const std::vector<AgentCommand>& commands, const std::string& name) {
  for (const AgentCommand& command : commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

// ["a", "b"]
std::string listText(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "\"" + names[i] + "\"";
  }
  return text + "]";
}

// One read on its own thread, so that a reader that waits on a special file fails its case
// instead of hanging the run.
struct BoundedRead {
  // Guards `finished` and `commands`, which the reading thread writes and the waiting one reads.
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::vector<AgentCommand> commands;
};

// The commands of R2, or nothing when the read did not return within the bound. A read still
// waiting is woken by opening the FIFO's writing end once (which a waiting reader needs) and is
// left to end on its own thread.
std::optional<std::vector<AgentCommand>> readBounded(CommandsOf read, const std::string& project,
                                                     const std::string& fifo) {
  // Shared by both threads, because a detached reader can outlive this call and still write its
  // result; a local variable would be gone by then.
  auto state = std::make_shared<BoundedRead>();
  std::thread reader([state, read = std::move(read), project] {
    std::vector<AgentCommand> found;
    // An exception that left the thread's function would end the whole process. Caught here, it
    // counts as a finished read that found nothing.
    try {
      found = read("claude-code", project);
    } catch (...) {
    }
    // Locked only after the read has returned; held during it, the lock would keep the waiting
    // side from giving up when its time is over.
    std::lock_guard lock(state->mutex);
    state->commands = std::move(found);
    state->finished = true;
    state->done.notify_all();
  });
  std::unique_lock lock(state->mutex);
  if (state->done.wait_for(lock, kReadBound, [&] { return state->finished; })) {
    lock.unlock();
    reader.join();
    // After the join no other thread touches the state, so the list can be moved out without the
    // lock.
    return std::move(state->commands);
  }
  lock.unlock();
  // With O_NONBLOCK the open fails at once when nobody is reading, instead of blocking this thread
  // too. With a waiting reader it succeeds, and closing the end again gives that reader an end of
  // file.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  lock.lock();
  // A second wait of the same length, so a stuck read holds up the run for about 2 + 2 = 4 seconds
  // at most before it is let go.
  const bool woke = state->done.wait_for(lock, kReadBound, [&] { return state->finished; });
  lock.unlock();
  if (woke) {
    reader.join();
  } else {
    // A thread that is neither joined nor detached would end the process when its object is
    // destroyed.
    reader.detach();
  }
  // A read that returned only after being woken is still a failure, so its commands are not handed
  // out.
  return std::nullopt;
}

}  // namespace

// Each call of the factory makes a reader with its own clock, and the returned function keeps that
// reader alive. A second reader for the same home therefore starts without what the first one has
// cached.
ReaderFactory commandsReader() {
  return [](const std::string& home) -> CommandsOf {
    auto reader = std::make_shared<AgentCommandsReader>(home, std::make_shared<StillClock>());
    return [reader](const std::string& tool, const std::optional<std::string>& project) {
      return reader->commands(tool, project);
    };
  };
}

// Works in two rounds: plain files with a first reader, then links and a FIFO with a second one.
// The files of a round must be in place before its reader runs.
void commands(const Check& check, const ReaderFactory& makeReader, const FolderReport& report) {
  std::optional<FixtureFolder> folder;
  try {
    folder.emplace("agent-commands-", report);
  } catch (...) {
    // Without the folder nothing is written anywhere (a path outside it could well be made, as
    // root), and every case below fails on what it cannot find.
  }
  // A path that does not exist stands in when there is no folder; `put` and `point` then do
  // nothing, so the reads find no fixtures.
  const std::string base = folder ? folder->path().string() : std::string("/nonexistent");
  const auto put = [&folder](const std::string& path, std::string_view text) {
    if (folder) write(path, text);
  };
  const auto point = [&folder](const std::string& at, const std::string& to) {
    if (folder) link(at, to);
  };
  const std::string home = base + "/home";
  const std::string project = base + "/project";

  // The subfolder "frontend" is not part of the expected name "/component", unlike for Gemini
  // below, where git/commit.toml becomes "/git:commit".
  put(home + "/.claude/commands/frontend/component.md",
      "---\ndescription: Make a new component\nargument-hint: [name]\n---\nBuild $ARGUMENTS");
  // Without front matter the description comes from the text: the empty first line is skipped and
  // the "# " dropped, which leaves "Fix the failing test".
  put(home + "/.claude/commands/fix.md",
      "\n# Fix the failing test\nRun the tests and fix what fails.");
  put(home + "/.claude/commands/deploy.md", "Deploy (mine)");
  // The ">" folds the indented lines into one, joined by a space: "Read and fill PDF forms".
  put(home + "/.claude/skills/pdf/SKILL.md",
      "---\nname: pdf\ndescription: >\n  Read and fill\n  PDF forms\n---\nBody");
  put(home + "/.claude/skills/.hidden/SKILL.md", "---\nname: hidden\n---");
  put(project + "/.claude/commands/deploy.md", "---\ndescription: \"Deploy this site\"\n---\n");
  put(home + "/.codex/prompts/review.md", "---\ndescription: Review my diff\n---\nReview");
  put(home + "/.codex/skills/drill/SKILL.md",
      "---\nname: drill\ndescription: Practice drills\n---");
  put(home + "/.gemini/commands/git/commit.toml",
      "description = \"Write a commit message\"\nprompt = \"...\"");

  // Stays empty when the factory yields nothing; `read` checks for that and returns an empty list,
  // since calling an empty function would throw.
  CommandsOf firstReader;
  outcomeOf([&] {
    firstReader = makeReader(home);
    return true;
  });
  const auto read = [&firstReader](const std::string& tool, const std::optional<std::string>& in) {
    return firstReader ? firstReader(tool, in) : std::vector<AgentCommand>{};
  };

  std::vector<AgentCommand> claude;
  outcomeOf([&] {
    claude = read("claude-code", project);
    return true;
  });
  const std::vector<std::string> claudeNames = namesOf(claude);
  check(holds(claudeNames, "/component") && holds(claudeNames, "/fix") &&
            holds(claudeNames, "/pdf") && !holds(claudeNames, "/hidden"),
        "agents: Claude Code's commands and skills (" + listText(claudeNames) + ")");
  const AgentCommand* component = first(claude, "/component");
  check(component && component->description == "Make a new component",
        "agents: front matter description");
  const AgentCommand* fix = first(claude, "/fix");
  check(fix && fix->description == "Fix the failing test", "agents: first line as description");
  const AgentCommand* pdf = first(claude, "/pdf");
  check(pdf && pdf->description == "Read and fill PDF forms" && pdf->kind == "skill",
        "agents: a skill's folded description");
  std::vector<const AgentCommand*> deploys;
  for (const AgentCommand& command : claude) {
    if (command.name == "/deploy") deploys.push_back(&command);
  }
  // The name exists in the home and in the project, so the size check catches a reader that lists
  // both. The description must also have lost its quotes.
  check(deploys.size() == 1 && deploys[0]->scope == "project" &&
            deploys[0]->description == "Deploy this site",
        "agents: the project's wins");

  std::vector<std::string> codexNames;
  outcomeOf([&] {
    codexNames = namesOf(read("codex", std::nullopt));
    return true;
  });
  const std::set<std::string> codexSet(codexNames.begin(), codexNames.end());
  // The set makes the order irrelevant but would hide a duplicate, which is why the size is
  // checked as well.
  check(codexNames.size() == 2 && codexSet == std::set<std::string>{"/prompts:review", "$drill"},
        "agents: Codex's prompts and skills (" + listText(codexNames) + ")");
  check(outcomeOf([&] {
          const auto gemini = read("gemini", std::nullopt);
          return !gemini.empty() && gemini.front().name == "/git:commit";
        }),
        "agents: Gemini's TOML commands");
  check(outcomeOf([&] { return read("goose", project).empty(); }),
        "agents: tools without own commands");

  // Written after the first reads, so the reader used so far could still answer from its cache;
  // the second one below sees these files.
  put(base + "/secret.txt", "machine github.com login me password " + std::string(kPassword));
  put(base + "/dotfiles/linked.md", "Linked from my dotfiles");
  put(project + "/docs/inner.md", "Kept in the project's docs");
  point(project + "/.claude/commands/leak.md", base + "/secret.txt");
  point(project + "/.claude/commands/inner.md", project + "/docs/inner.md");
  // A link to the folder that contains it: a walk that followed it without keeping track would go
  // round in circles.
  point(project + "/.claude/commands/round", project + "/.claude/commands");
  // A linked folder outside the project that holds linked.md too, so "/linked" could also turn up
  // by this way, with the wrong scope.
  point(project + "/.claude/commands/out", base + "/dotfiles");
  point(home + "/.claude/commands/linked.md", base + "/dotfiles/linked.md");
  const std::string fifo = project + "/.claude/commands/pipe.md";
  // Opening a FIFO for reading blocks until someone opens it for writing, so a reader that tries
  // is caught by the time limit.
  if (folder) ::mkfifo(fifo.c_str(), 0600);

  const auto started = std::chrono::steady_clock::now();
  std::optional<std::vector<AgentCommand>> linked;
  outcomeOf([&] {
    CommandsOf second = makeReader(home);
    if (second) linked = readBounded(std::move(second), project, fifo);
    return true;
  });
  const auto took = std::chrono::steady_clock::now() - started;
  const std::vector<AgentCommand> found = linked.value_or(std::vector<AgentCommand>{});
  const std::vector<std::string> names = namesOf(found);
  // Joined over all commands, so that the password is noticed even if it comes in under another
  // name than "/leak".
  std::string descriptions;
  for (const AgentCommand& command : found) {
    if (!descriptions.empty()) descriptions += ' ';
    descriptions += command.description;
  }
  // `linked` comes first because an empty result would satisfy every "not there" condition. `took`
  // also covers the making of the reader.
  check(
      linked && !holds(names, "/leak") && descriptions.find(kPassword) == std::string::npos &&
          !holds(names, "/pipe") && took < kReadBound,
      "agents: a project's links out of it and its pipes are never read (" + listText(names) + ")");
  // The scope shows which way the command came in: "user" means the link in the home, not the
  // project's "out" folder.
  const AgentCommand* linkedCommand = first(found, "/linked");
  check(holds(names, "/inner") && linkedCommand && linkedCommand->scope == "user",
        "agents: links inside the project and the user's own links are read (" + listText(names) +
            ")");
  // The folder goes with `folder`, on this and every other way out.
}

}  // namespace tessaranth::AgentContextSelfTest
