/*
 * Turns a text line into synthesised input or a direct action on the phone view. The line is split
 * into words, the first picks the command, and positions are read as fractions of the screen
 * rectangle in the view's current layout. Pointer, scroll and key commands go through the view's
 * input object, while text pastes and navigation are sent as messages straight away. A tap and a
 * drag outlast the call: their later parts run as timers on the main executor and give up if the
 * view is gone by then. Rejected values, unknown commands and the frame report go to the log.
 */
#include "phonewindow/phone_input_driver.h"

#include <QPointer>
#include <QTextBoundaryFinder>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include "phone/phone_key_map.h"
#include "phone/phone_msg.h"
#include "phonewindow/phone_frame_input.h"
#include "phonewindow/phone_frame_view.h"
#include "ui/debug_numbers.h"
#include "ui/debug_words.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth::ui {

namespace {

// A number word; nothing when it is missing or does not read whole as a number.
std::optional<double> number(const std::vector<std::string>& words, std::size_t index) {
  if (index >= words.size()) return std::nullopt;
  const std::string& word = words[index];
  const char* begin = word.data();
  // from_chars accepts a minus sign but no plus, so "+5" would fail without this skip.
  if (!word.empty() && word[0] == '+') ++begin;
  double value = 0;
  const auto [end, error] = std::from_chars(begin, word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// A fraction word: 0.5 when missing, unreadable or not finite.
double fraction(const std::vector<std::string>& words, std::size_t index) {
  const auto value = number(words, index);
  // from_chars also reads "inf" and "nan", hence the finite check. The value isn't clamped: 1.5
  // gives a point beyond the screen's far edge.
  return value && std::isfinite(*value) ? *value : 0.5;
}

// An integer word: nothing when missing or not an integer; `tooLarge` when it is an integer
// beyond 64 bits.
std::optional<std::int64_t> integer(const std::vector<std::string>& words, std::size_t index,
                                    bool& tooLarge) {
  if (index >= words.size()) return std::nullopt;
  const std::string& word = words[index];
  const char* begin = word.data();
  if (!word.empty() && word[0] == '+') ++begin;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(begin, word.data() + word.size(), value);
  // Checked before the range error, because from_chars consumes all the digits even when they
  // overflow. An overlong number with trailing letters is therefore no integer at all, not one
  // that is too large.
  if (end != word.data() + word.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    tooLarge = true;
    return std::nullopt;
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

bool has(const std::vector<std::string>& words, const char* word) {
  // Starts at 1 so that the command word never counts as an option.
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] == word) return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += "/";
    text += part;
  }
  return text;
}

std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The gliding part of a drag: one timer at a time, each step arming the next.
struct Glide {
  QPointer<PhoneFrameView> view;
  Executor* main = nullptr;
  MonoTime start;
  Duration duration{};
  // The divisor of the glide's progress, so it must not be zero; the drag command keeps it at 2 or
  // more.
  std::int64_t steps = 2;
  std::int64_t done = 0;
  QPointF from, to;
};

void scheduleStep(const std::shared_ptr<Glide>& glide) {
  // Each due time is counted from the glide's start, not from the previous step, so late timers
  // don't add up. With 80 ms and 10 steps, step 3 is due 24 ms after the start; if that has
  // already passed, the wait is zero.
  const std::int64_t i = glide->done + 1;
  const MonoTime due = glide->start + std::chrono::duration_cast<Duration>(
                                          std::chrono::duration<long double>(glide->duration) *
                                          (static_cast<long double>(i) / glide->steps));
  const Duration wait = std::max(Duration::zero(), due - glide->main->clock().now());
  glide->main->after(wait, [glide] {
    // The step holds the glide until it has run; the glide holds the view weakly.
    glide->done += 1;
    PhoneFrameView* view = glide->view.data();
    if (!view) return;
    const double t = static_cast<double>(glide->done) / glide->steps;
    const QPointF at = glide->from + (glide->to - glide->from) * t;
    view->input().move(at, view->mapToGlobal(at), Qt::LeftButton);
    // At the last step t is exactly 1, so the finger has already moved to the end point when it is
    // released there. No further step is armed, which lets go of the glide.
    if (glide->done >= glide->steps) {
      view->input().release(Qt::LeftButton, glide->to);
      return;
    }
    scheduleStep(glide);
  });
}

}  // namespace

PhoneInputDriver::PhoneInputDriver(PhoneFrameView& view, Executor& main, LogLine log)
    : view_(view), main_(main), log_(std::move(log)) {
  // Guarantees a callable log, so run() can use it without a check.
  if (!log_) log_ = [](const std::string& line) { Log::info(line); };
}

void PhoneInputDriver::run(const std::string& line) {
  const std::vector<std::string> words = debugWords(line);
  if (words.empty()) return;
  if (view_.window() == &view_) return;  // not in a window
  const std::string& command = words[0];
  // The line is the writer's: it enters the log cleaned as the viewer pipe's lines do.
  auto badValue = [this](const std::string& text) {
    log_("phone debug: bad value " + printable(text));
  };
  const Rect screen = view_.frameLayout().screen;
  // With a screen starting at x = 10 and 400 wide, 0.25 gives x = 110. A missing word counts as
  // 0.5, so a bare "tap" lands in the middle.
  auto at = [&screen](double x, double y) {
    return QPointF(screen.minX() + screen.width * x, screen.minY() + screen.height * y);
  };
  // A point of the screen area's fractions; nothing when it lies beyond what a view coordinate
  // can be (the window's own moves and the touches convert it to whole pixels).
  auto point = [&](std::size_t index) -> std::optional<QPointF> {
    const QPointF p = at(fraction(words, index), fraction(words, index + 1));
    if (!debug_numbers::coordinate(p.x()) || !debug_numbers::coordinate(p.y())) {
      return std::nullopt;
    }
    return p;
  };
  PhoneFrameInput& input = view_.input();
  const PhoneFrameView::Send& send = view_.send();

  if (command == "tap") {
    const auto p = point(1);
    if (!p) return badValue(line);
    input.press(Qt::LeftButton, *p, view_.mapToGlobal(*p), true);
    QPointer<PhoneFrameView> view(&view_);
    // The fractions are captured rather than the point, so the release is placed by the layout of
    // that moment and stays at the same spot of the screen if the view was resized in between.
    main_.after(kTapRelease, [view, x = fraction(words, 1), y = fraction(words, 2)] {
      if (!view) return;
      const Rect s = view->frameLayout().screen;
      view->input().release(Qt::LeftButton,
                            QPointF(s.minX() + s.width * x, s.minY() + s.height * y));
    });
  } else if (command == "rclick") {
    const auto p = point(1);
    if (!p) return badValue(line);
    input.press(Qt::RightButton, *p, view_.mapToGlobal(*p), true);
  } else if (command == "down") {
    // No release is scheduled here, unlike for a tap; a later "up" line sends it, with "move"
    // lines in between if wanted.
    const auto p = point(1);
    if (!p) return badValue(line);
    input.press(Qt::LeftButton, *p, view_.mapToGlobal(*p), true);
  } else if (command == "move") {
    const auto p = point(1);
    if (!p) return badValue(line);
    input.move(*p, view_.mapToGlobal(*p), Qt::LeftButton);
  } else if (command == "up") {
    const auto p = point(1);
    if (!p) return badValue(line);
    input.release(Qt::LeftButton, *p);
  } else if (command == "drag") {
    const double ms = number(words, 5).value_or(300);
    // The duration becomes nanoseconds of the step timer, its eighth the step count.
    const auto duration = debug_numbers::milliseconds(ms);
    const auto steps =
        debug_numbers::truncated(ms * 0.125, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max());
    const auto from = point(1);
    const auto to = point(3);
    // Everything is validated before the press, so a bad line can't leave a finger down with no
    // glide to lift it.
    if (!duration || !steps || !from || !to) return badValue(line);
    auto glide = std::make_shared<Glide>();
    glide->view = &view_;
    glide->main = &main_;
    glide->start = main_.clock().now();
    glide->duration = std::max(*duration, Duration::zero());
    // An 80 ms drag gets 10 steps. Very short or negative durations still get 2, so there is a
    // move halfway as well as one at the end.
    glide->steps = std::max<std::int64_t>(*steps, 2);
    glide->from = *from;
    glide->to = *to;
    input.press(Qt::LeftButton, glide->from, view_.mapToGlobal(glide->from), true);
    scheduleStep(glide);
  } else if (command == "scroll") {
    bool tooLarge = false;
    const auto amount = integer(words, 1, tooLarge);
    // An overflowing number has to be caught by its flag: it comes back empty, as a missing one
    // does, and would otherwise scroll by the default -3.
    if (tooLarge || (amount && (*amount < std::numeric_limits<std::int32_t>::min() ||
                                *amount > std::numeric_limits<std::int32_t>::max()))) {
      badValue(line);
      return;
    }
    const bool lines = has(words, "lines");
    input.scroll(ScrollTouch::Phase::none, false, QRectF(view_.rect()).center(), 0,
                 static_cast<double>(amount.value_or(-3)), !lines);
  } else if (command == "type") {
    // Cuts "type" and one separator off the raw line instead of joining the words, so spaces
    // within the text survive. The line must begin with the command itself.
    const QString text = QString::fromStdString(line.size() > 5 ? line.substr(5) : std::string());
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype from = 0;
    // Sends one key per grapheme, so a letter with a combining accent stays whole. Empty text has
    // no next boundary and sends nothing.
    for (qsizetype to = graphemes.toNextBoundary(); to != -1; to = graphemes.toNextBoundary()) {
      const std::string character = text.mid(from, to - from).toStdString();
      from = to;
      input.key(PhoneKeyMap::map(0, character, false, false, false, false));
    }
  } else if (command == "key") {
    bool tooLarge = false;
    const auto code = integer(words, 1, tooLarge);
    // The code is narrowed to 16 bits below, so anything outside that range is refused instead of
    // wrapping round.
    if (tooLarge || (code && (*code < 0 || *code > 0xFFFF))) {
      badValue(line);
      return;
    }
    std::string characters;
    // The characters are optional: in "key 9 cmd" the third word is a modifier, in "key 9 v cmd"
    // it is the text.
    if (words.size() > 2 && words[2] != "cmd" && words[2] != "shift") characters = words[2];
    input.key(PhoneKeyMap::map(static_cast<std::uint16_t>(code.value_or(0)), characters,
                               has(words, "cmd"), has(words, "shift"), false, false));
  } else if (command == "paste") {
    // The same mapping as the line "key 9 v cmd".
    input.key(PhoneKeyMap::map(9, std::string("v"), true, false, false, false));
  } else if (command == "pastetext") {
    if (send)
      send(MsgType::phoneText, PhoneMsg::text(line.size() > 10 ? line.substr(10) : "", true));
  } else if (command == "nav") {
    // Back is also what a missing or unknown name sends.
    PhoneNav nav = PhoneNav::back;
    const std::string name = words.size() > 1 ? words[1] : "";
    if (name == "home") nav = PhoneNav::home;
    if (name == "recents") nav = PhoneNav::recents;
    if (name == "lock") nav = PhoneNav::lock;
    if (send) send(MsgType::phoneNav, Bytes{static_cast<std::uint8_t>(nav)});
  } else if (command == "fit") {
    if (view_.actions().fit) view_.actions().fit();
  } else if (command == "frame") {
    const PhoneFrameLayout& layout = view_.frameLayout();
    const double width = view_.width(), height = view_.height();
    // Gaps between the view's edges and the screen: in a view 400 wide, a screen ending at x = 390
    // leaves 10.00 on the right.
    std::vector<std::string> bezel = {
        formatted("%.2f", screen.minX()), formatted("%.2f", screen.minY()),
        formatted("%.2f", width - screen.maxX()), formatted("%.2f", height - screen.maxY())};
    std::vector<std::string> radii;
    for (double radius : layout.screenRadii) radii.push_back(formatted("%.1f", radius));
    std::string hinge = "none";
    if (layout.hinge) {
      hinge = std::to_string(static_cast<long long>(layout.hinge->midX())) + "," +
              std::to_string(static_cast<long long>(layout.hinge->midY()));
    }
    char buffer[512];
    std::snprintf(buffer, sizeof buffer,
                  "phone frame: window %.1f\u00d7%.1f, screen %.2f\u00d7%.2f (aspect %.4f, shape "
                  "%.4f), bezel l/t/r/b %s, radii %s, hinge %s, cutouts %d",
                  width, height, screen.width, screen.height,
                  screen.width / std::max(screen.height, 1.0), view_.shape().aspect,
                  joined(bezel).c_str(), joined(radii).c_str(), hinge.c_str(),
                  static_cast<int>(layout.cutouts.size()));
    log_(buffer);
  } else if (command == "closebutton") {
    if (view_.actions().close) view_.actions().close();
  } else if (command == "hover") {
    // Any word but "off", or none, turns the hover on. Turning it off goes through the view's
    // usual delay.
    view_.setHover(!(words.size() > 1 && words[1] == "off"));
  } else {
    log_("phone debug: unknown " + printable(line));
  }
}

}  // namespace tessaranth::ui
