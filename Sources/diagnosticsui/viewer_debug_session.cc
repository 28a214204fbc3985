// The session, clipboard and window commands: the target's viewer session driven through its
// own operations, test content on the viewer's clipboard, the window's size and close, and the
// reports of the session's state.

#include <sys/stat.h>

#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "diagnosticsui/viewer_debug_command.h"
#include "diagnosticsui/viewer_debug_send_bound.h"
#include "files/file_item.h"
#include "platform/png_encoder.h"
#include "session/clipboard_content.h"
#include "stream/display_mode.h"
#include "viewerwindow/remote_view.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth::ui::viewer_debug {

namespace {

// Qt's largest widget side.
constexpr std::int64_t kMaxSide = 16777215;

// The format must take exactly one double. snprintf cuts at the buffer's end and still terminates
// the string, so a very large value comes out short instead of overrunning.
std::string fixed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string flag(bool on) { return on ? "true" : "false"; }

// "visible", "audio", "shortcuts": on unless word 1 is exactly "off".
bool switchedOn(const Command& command) {
  // The match is exact: a bare "audio", "audio OFF" and "audio 0" all switch on.
  return !(command.words.size() > 1 && command.words[1] == "off");
}

void reportPasteboard(Pasteboard& pasteboard) {
  // Only sizes reach the log, not the clipboard's content. Missing text counts as 0 bytes and so
  // reads the same as empty text.
  const std::optional<std::string> text = pasteboard.string();
  const std::optional<Bytes> png = pasteboard.data(ClipboardContent::kPNGType);
  std::string line =
      "viewer debug: pasteboard has " + std::to_string(text ? text->size() : 0) + " bytes of text";
  if (png) line += ", a " + std::to_string(png->size()) + "-byte PNG";
  Log::info(line);
}

void reportFiles(const ViewerSession& session) {
  for (const FileItem& item : session.transfers.get()) {
    Log::info(std::string("viewer files: ") + (item.toPhone ? "\u2192" : "\u2190") + " " +
              printable(item.name) + " " + describe(item.state) + " " + std::to_string(item.done) +
              "/" + std::to_string(item.size));
  }
}

// The clipboard's banner, while it shows: ", clipboard going <done>/<size>".
std::string clipboardUpload(const ViewerSession& session) {
  const auto& upload = session.clipboardUpload.get();
  if (!upload) return {};
  return ", clipboard going " + std::to_string(upload->done) + "/" + std::to_string(upload->size);
}

// The clipboard part brings its own leading comma or is empty, so the line can end right after the
// mirrors flag.
void reportStats(const ViewerSession& session) {
  const ViewerSession::Readout& readout = session.readout.get();
  Log::info("viewer debug: " + describe(session.state.get()) + " " + std::to_string(readout.width) +
            "x" + std::to_string(readout.height) + " " + printable(readout.codec) + " " +
            std::to_string(readout.fps) + " fps, capture\u2192decoded " +
            std::to_string(readout.latencyMs) + " ms (p95 " + std::to_string(readout.p95Ms) +
            "), rtt " + fixed("%.2f", readout.rttMs) + " ms, " + fixed("%.1f", readout.mbps) +
            " Mbps, caps " + describe(session.caps()) + ", cursor " +
            (session.cursor->has_value() ? "shape" : "none") + " visible " +
            flag(session.cursorVisible.get()) + ", mirrors " + flag(session.hallOfMirrors.get()) +
            clipboardUpload(session));
}

// A 64 × 64 transparent picture.
void putImage(Pasteboard& pasteboard) {
  constexpr int kSide = 64;
  // Four bytes a pixel, 64 * 64 * 4 = 16384 in all, and zero throughout, which makes the alpha
  // zero too. If encoding fails, the clipboard keeps what it had.
  const auto png = encodePng(kSide, kSide, std::vector<std::uint8_t>(kSide * kSide * 4, 0));
  if (!png) return;
  ClipboardContent::write(*png, pasteboard);
}

// Why a path cannot be sent as a file; nothing for a regular file.
std::optional<std::string> notAFile(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symbolic links: a link to a regular file passes, and a dangling one is reported
  // with the error for its missing target.
  if (::stat(path.c_str(), &info) != 0) return std::string(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
  return std::nullopt;
}

// "send": the paths in order, of the regular files as many as may wait (ViewerDebugSendBound).
// What the session skips (a path that is no regular file: it refuses it in its notice) gets one
// line saying why.
void sendFiles(const Command& command, ViewerSession& session) {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> refused;
  std::string skipped;
  // Five bytes are "send" and its space. The rest is split at '|' alone, so a path may contain
  // spaces.
  const std::string text = command.rest(5);
  std::size_t at = 0;
  // Empty pieces are skipped. For "a||b" (size 4) the passes start at 0, 2 and 3 and give "a",
  // nothing and "b"; then at becomes 5 and the loop ends. The <= lets a trailing bar lead to one
  // more, empty pass, which is harmless because find accepts a start equal to the size.
  while (at <= text.size()) {
    const std::size_t bar = text.find('|', at);
    const std::size_t end = bar == std::string::npos ? text.size() : bar;
    if (end > at) {
      // A relative path is relative to the process's working folder.
      std::error_code error;
      // If no absolute path can be formed, the piece goes on as written and the file check
      // decides.
      const std::filesystem::path piece(text.substr(at, end - at));
      const std::filesystem::path absolute = std::filesystem::absolute(piece, error);
      const std::filesystem::path path = error ? piece : absolute;
      if (const auto why = notAFile(path)) {
        skipped += (skipped.empty() ? "" : ", ") + path.string() + " (" + *why + ")";
        refused.push_back(path);
      } else {
        files.push_back(path);
      }
    }
    at = end + 1;
  }
  if (!skipped.empty()) Log::info("viewer debug: not sent: " + printable(skipped));
  // admit returns at most the number asked for, so this only shortens the list and keeps the first
  // paths: with 5 files and room for 3, the last 2 are dropped.
  files.resize(command.sends->admit(session, files.size()));
  // Counted before the refused paths are appended. They are passed on only for the session's
  // notice, and counting them would use up room in the bound for files that are not queued.
  const std::size_t handed = files.size();
  files.insert(files.end(), refused.begin(), refused.end());
  session.sendFiles(files);
  // This must follow sendFiles: the mark it sends through the file centre's queue tells that the
  // files are listed only if their work went there first.
  command.sends->handedOver(session, handed);
}

}  // namespace

// True means the word belongs to this group, even when its value was refused or there was nothing
// to act on; false means only that the word is not handled here.
bool runSession(const Command& command) {
  const std::string& word = command.word();
  ViewerSession& session = *command.target.session;
  const std::shared_ptr<Pasteboard>& pasteboard = session.pasteboard();
  if (word == "focus") {
    session.setKey(true);
    session.pushClipboard();
  } else if (word == "blur") {
    session.setKey(false);
    command.target.remote->releaseAll();
    session.applyHostClipboard();
  } else if (word == "clip") {
    if (!pasteboard) return true;
    pasteboard->clearContents();
    // Everything after "clip " is taken byte for byte, spaces included; "clip" alone leaves empty
    // text on the clipboard.
    pasteboard->setData(ClipboardContent::kTextType, bytesOf(command.rest(5)));
  } else if (word == "clipimage") {
    if (pasteboard) putImage(*pasteboard);
  } else if (word == "pasteboard") {
    if (pasteboard) reportPasteboard(*pasteboard);
  } else if (word == "mode") {
    const std::string name = command.words.size() > 1 ? command.words[1] : "mirror";
    // An unknown name selects mirror, just as a missing one does, rather than keeping the current
    // mode.
    session.setDisplayMode(displayModeFrom(name).value_or(DisplayMode::mirror));
  } else if (word == "size") {
    // A word that is no number takes the default, so "size wide 500" asks for 1200x500; only a
    // number that fails the range check is refused. The bounds also keep the int casts below
    // lossless.
    const auto width = truncated(command.number(1, 1200), 0, kMaxSide);
    const auto height = truncated(command.number(2, 760), 0, kMaxSide);
    if (!width || !height) {
      command.badValue();
      return true;
    }
    const QSize wanted(static_cast<int>(*width), static_cast<int>(*height));
    QSize set;
    if (command.target.setContentSize) {
      set = command.target.setContentSize(wanted);
    } else {
      // resize keeps to the widget's minimum and maximum size, so the size is read back and the
      // log tells what was set, not what was asked for.
      command.target.window->resize(wanted);
      set = command.target.window->size();
    }
    Log::info("viewer debug: size " + std::to_string(set.width()) + "x" +
              std::to_string(set.height()));
  } else if (word == "visible") {
    // Only a change tells the session, as the window's own visibility does.
    const bool on = switchedOn(command);
    if (session.visible() != on) session.visibilityChanged(on);
  } else if (word == "audio") {
    session.setAudio(switchedOn(command));
  } else if (word == "shortcuts") {
    session.setShortcuts(switchedOn(command));
  } else if (word == "unlock") {
    session.unlock(command.rest(7));
  } else if (word == "action") {
    // The range 0 to 255 makes the cast to uint8_t exact. A number in range that maps to no action
    // is ignored without a bad-value report.
    const auto number = truncated(command.number(1, 1), 0, 255);
    if (!number) {
      command.badValue();
      return true;
    }
    if (const auto action = inputActionFrom(static_cast<std::uint8_t>(*number))) {
      session.action(*action);
    }
  } else if (word == "send") {
    sendFiles(command, session);
  } else if (word == "files") {
    reportFiles(session);
  } else if (word == "drop") {
    session.link().dropForTest();
  } else if (word == "stats") {
    reportStats(session);
  } else if (word == "close") {
    command.target.window->close();
  } else if (word == "forget") {
    if (command.controller) command.controller->forget(session.hostId());
  } else {
    return false;
  }
  return true;
}

}  // namespace tessaranth::ui::viewer_debug
