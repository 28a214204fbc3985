// SelfTest's own phone-window layout group: the phone's description of its display, the frame's
// shape and its layout in a view, blending, the phone-screen texts and the pointer's place.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "phone/phone_layout.h"
#include "phone/phone_msg.h"
#include "phone/phone_screen.h"
#include "selftest/label_text.h"
#include "selftest/self_test.h"

namespace tessaranth {
namespace {

// The numbers that the cases below are worked out from. The cutout is given as left, top, right,
// bottom, its path as a flat run of x,y pairs, and the fold lies at 984, half of the width of
// 1968, with no width of its own.
constexpr std::string_view kSample =
    R"({"w":1968,"h":2184,"density":420,"xdpi":373.4,"ydpi":373.4,"rotation":0,)"
    R"("corners":[48,48,52,52],"cutout":[[1650,40,1730,120]],)"
    R"("cutoutPath":[[1690,40,1730,80,1690,120,1650,80]],)"
    R"("fold":{"bounds":[984,0,984,2184],"orientation":"vertical","state":"flat","guessed":false}})";

// Strict, so a tolerance of 0 would refuse even equal values; atMost() includes its limit, for
// distances that may fall right on it. A NaN fails both.
bool near(double a, double b, double within) { return std::abs(a - b) < within; }
bool atMost(double a, double b, double within) { return std::abs(a - b) <= within; }

// Rounding half away from zero.
double roundAway(double value) { return std::round(value); }

PhoneShape plain(double aspect) { return PhoneShape::fallback(aspect, false, false); }

// The height is fixed, so the width alone decides the picture's aspect.
PhoneVideoConfig config(int width) {
  PhoneVideoConfig result;
  result.codec = VideoCodec::hevc;
  result.width = width;
  result.height = 1920;
  return result;
}

// Cuts the fraction off; used in labels only.
std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

}  // namespace

void SelfTest::layout(const PhoneLayoutParts& parts) {
  const JsonValue sample = jsonObject(bytesOf(kSample));
  // Stays empty when the description is refused, so the cases below test `g` before reading it and
  // fail instead of dereferencing nothing.
  const std::optional<PhoneGeometry> g = PhoneGeometry::fromJson(sample);
  check(outcomeOf([&] {
          return g && g->width == 1968 && g->height == 2184 && g->density == 420 &&
                 g->rotation == 0;
        }),
        "geometry size");
  check(outcomeOf([&] {
          return g && g->corners == std::array<double, 4>{48, 48, 52, 52};
        }),
        "geometry corners");
  // The edges 1650 to 1730 and 40 to 120 become a corner and a size, 80 by 80, and the eight path
  // numbers become four points.
  check(outcomeOf([&] {
          return g && g->cutouts == std::vector<Rect>{{1650, 40, 80, 80}} &&
                 !g->cutoutPaths.empty() && g->cutoutPaths[0].size() == 4;
        }),
        "geometry cutout");
  // A hinge with a width of 0 is still a hinge and must not be dropped as an empty rectangle.
  check(outcomeOf([&] {
          return g && g->fold && g->fold->bounds == Rect{984, 0, 0, 2184} && !g->fold->horizontal &&
                 !g->fold->halfOpen && !g->fold->guessed;
        }),
        "geometry hinge");
  // 1968 pixels / 373.4 per inch * 25.4 = 133.87 mm. Using the density of 420 instead would give
  // about 119 and fail.
  const std::optional<double> mm = g ? g->shortSideMM() : std::nullopt;
  check(mm && near(*mm, 133.9, 0.5), "screen size in millimetres (" + LabelText::number(mm) + ")");
  check(outcomeOf([] {
          return !PhoneGeometry::fromJson(JsonValue{{"w", 0}, {"h", 10}});
        }),
        "bad geometry ignored");
  // `g` is tested first because two empty optionals compare equal, which would let the case pass
  // with no geometry at all.
  check(outcomeOf([&] {
          JsonValue json = {{"sharing", true}, {"model", "SM-F976B"}};
          json["display"] = jsonObject(bytesOf(kSample));
          const PhoneState state = PhoneState::fromJson(json);
          return g && state.display == g && state.model == "SM-F976B";
        }),
        "state carries the geometry");
  check(outcomeOf([] {
          return !PhoneState::fromJson(JsonValue{{"sharing", true}}).display;
        }),
        "older phones: no geometry");
  check(outcomeOf([] {
          PhoneGeometry bare;
          bare.width = 1080;
          bare.height = 2400;
          return !bare.shortSideMM();
        }),
        "no density, no millimetres");
  // Everything below needs the sample's description.
  if (!g) return;

  // Dereferencing is fine only because of the return above.
  const PhoneShape s(*g);
  check(outcomeOf([&] { return near(s.aspect, 1968.0 / 2184.0, 0.0001); }), "shape aspect");
  // Corner radii are kept as shares of the width, 48 / 1968 = 0.024, so that they fit a frame of
  // any size.
  check(outcomeOf([&] {
          return s.corners.size() >= 3 && near(s.corners[0], 48.0 / 1968, 0.0001) &&
                 near(s.corners[2], 52.0 / 1968, 0.0001);
        }),
        "shape corners");
  // The bezel is likewise a share, of the short side: 3 / 133.87 = 0.0224.
  check(near(s.bezel, 3 / 133.87, 0.001), "3 mm bezel (" + LabelText::number(s.bezel) + ")");
  // 984 / 1968 is exactly 0.5 in binary, so the position can be compared with ==.
  check(outcomeOf([&] {
          return s.hinge && s.hinge->position == 0.5 && s.hinge->thickness == 0 &&
                 !s.hinge->horizontal && !s.hinge->halfOpen;
        }),
        "hinge down the middle");
  check(outcomeOf([&] {
          return s.cutouts.size() == 1 && s.cutouts[0].outline && s.cutouts[0].outline->size() == 4;
        }),
        "cutout outline");
  // Works on a copy, since later cases still need the hinge in `g`.
  check(outcomeOf([&] {
          PhoneGeometry folded = *g;
          folded.fold.reset();
          return !PhoneShape(folded).hinge;
        }),
        "no hinge when folded");

  // One narrow shape (0.43) and one wider than tall (1.11) beside the sample's 0.90, so the loop
  // below takes both ways of sizing the screen.
  const PhoneShape t = plain(3.0 / 7.0);
  const PhoneShape l = plain(2184.0 / 1968.0);
  const std::vector<Size> sizes = {{500, 560}, {731, 803}, {333, 1001}, {1200, 700}, {160, 180}};
  constexpr double kScale = 2.0;
  for (const Size& size : sizes) {
    for (const PhoneShape* shape : {&s, &t, &l}) {
      const double aspect = shape->aspect;
      // An upright shape keeps the width and derives the height, a wide one the reverse: 500 by
      // 560 becomes 500 by 554.9 for the sample and 621.5 by 560 for the wide shape.
      const Size screen = aspect <= 1 ? Size{size.width, size.width / aspect}
                                      : Size{size.height * aspect, size.height};
      const double shortSide = std::min(screen.width, screen.height);
      // The area is made to fit the screen plus a bezel on each side, with nothing left over: for
      // the sample at 500 wide, 500 + 2 * 0.0224 * 500 = 522.4.
      const Rect bounds{0, 0, screen.width + 2 * shape->bezel * shortSide,
                        screen.height + 2 * shape->bezel * shortSide};
      std::optional<PhoneFrameLayout> laid;
      // A throw leaves `laid` empty, so this size's cases fail and the loop goes on. The labels
      // then print the gaps of an empty rectangle.
      try {
        laid = parts.frameLayout(bounds, *shape, kScale);
      } catch (...) {
      }
      const Rect in = laid ? laid->screen : Rect{};
      const double left = in.minX();
      const double top = in.minY();
      const double right = bounds.w() - in.maxX();
      const double bottom = bounds.h() - in.maxY();
      // Moving the screen onto whole pixels can make the gaps uneven, so opposite sides may differ
      // by 0.5, one pixel at scale 2, and neighbouring sides or the bezel by 0.75.
      check(laid && atMost(left, right, 0.5) && atMost(top, bottom, 0.5) &&
                atMost(left, top, 0.75) && atMost(left, laid->bezel, 0.75),
            "even bezel " + whole(size.width) + "×" + whole(size.height) + " aspect " +
                LabelText::fixed(aspect, 3) + ": " + LabelText::number(left) + " " +
                LabelText::number(top) + " " + LabelText::number(right) + " " +
                LabelText::number(bottom));
      // The height is checked before it divides. The tolerance shrinks as the screen grows, 0.003
      // for a short side of 500, because the same rounding of an edge distorts a small screen
      // more.
      check(laid && in.h() > 0 && atMost(in.w() / in.h(), aspect, 1.5 / std::min(in.w(), in.h())),
            "exact aspect " + whole(size.width));
      const std::array<double, 4> edges = {in.minX(), in.minY(), in.maxX(), in.maxY()};
      check(laid && std::all_of(edges.begin(), edges.end(),
                                [](double edge) {
                                  // At scale 2 an edge at 11.5 lies on pixel 23 and passes, while
                                  // 11.25 gives 22.5 and fails.
                                  return atMost(edge * kScale, roundAway(edge * kScale), 0.001);
                                }),
            "screen on whole pixels " + whole(size.width));
      // The outer radius must be the screen's plus the bezel, which keeps the two curves
      // concentric and the frame equally thick round the corners.
      check(outcomeOf([&] {
              if (!laid) return false;
              for (std::size_t i = 0; i < laid->outerRadii.size(); ++i) {
                const double gap = laid->outerRadii[i] - laid->screenRadii[i] - laid->bezel;
                if (!atMost(gap, 0, 0.001)) return false;
              }
              return true;
            }),
            "frame corners follow the screen's");
    }
  }

  // One layout of the sample in a square area, read by the frame cases that follow and by the
  // pointer cases at the end.
  std::optional<PhoneFrameLayout> f;
  try {
    f = parts.frameLayout({0, 0, 1000, 1000}, s, kScale);
  } catch (...) {
  }
  // The hinge is measured from the screen's own corner, not the view's: its middle is compared
  // with half the screen's width, without adding minX().
  check(outcomeOf([&] {
          return f && f->hinge && near(f->hinge->midX(), f->screen.w() / 2, 0.01) &&
                 f->hinge->h() == f->screen.h();
        }),
        "hinge in the frame");
  check(outcomeOf([&] { return f && near(f->screenRadii[0], f->screen.w() * 48 / 1968, 0.01); }),
        "corner radius scales with the screen");
  // In the sample the cutout starts at 1650 / 1968 = 0.84 across and 40 / 2184 = 0.02 down.
  check(outcomeOf([&] {
          return f && !f->cutouts.empty() && f->cutouts[0].rect.minX() > 0.8 * f->screen.w() &&
                 f->cutouts[0].rect.minY() < 0.1 * f->screen.h();
        }),
        "cutout where the phone has it");
  check(outcomeOf([&] {
          if (!f) return false;
          const PhonePath path = PhoneFrameLayout::roundedRect(
              f->screen, std::vector<double>(f->screenRadii.begin(), f->screenRadii.end()));
          // Starting from the infinities, a path without points leaves the maximum below the
          // minimum and fails.
          double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
          for (const auto& element : path.elements) {
            // A close element draws to no new place, so its point must not widen the box.
            if (element.kind == PhonePath::Element::Kind::close) continue;
            minX = std::min(minX, element.point.x);
            minY = std::min(minY, element.point.y);
            maxX = std::max(maxX, element.point.x);
            maxY = std::max(maxY, element.point.y);
          }
          return maxX > minX && maxY > minY;
        }),
        "screen outline");

  check(outcomeOf([&] {
          const PhoneShape m = t.interpolated(s, 0.5);
          return t.aspect < m.aspect && m.aspect < s.aspect;
        }),
        "aspect moves");
  // Compared exactly: a finished change has to land on the target shape itself, not on one that
  // rounding has moved slightly.
  check(outcomeOf([&] { return t.interpolated(s, 0) == t && t.interpolated(s, 1) == s; }),
        "ends exact");
  // The aspect moves by ratio: halfway between 0.5 and 2.0 is 1.0, where a plain average would
  // give 1.25.
  check(
      outcomeOf([] { return near(plain(0.5).interpolated(plain(2.0), 0.5).aspect, 1.0, 0.0001); }),
      "turning passes through square");
  // 1730 / 1920 = 0.901 matches the sample's aspect, while 822 / 1920 = 0.428 doesn't.
  const PhoneVideoConfig a = config(1730);
  const PhoneVideoConfig b = config(822);
  check(outcomeOf([&] { return PhoneShapePicker::pick(g, &a) == s; }),
        "description and picture agree");
  // Neither source wins here: a description that contradicts the picture gives no shape at all.
  check(outcomeOf([&] { return !PhoneShapePicker::pick(g, &b); }),
        "they disagree while the phone folds");
  // A shape taken from the picture alone is marked as not exact.
  check(outcomeOf([&] {
          const auto picked = PhoneShapePicker::pick(std::nullopt, &b);
          return picked && !picked->exact;
        }),
        "older phones: the picture's shape");
  check(outcomeOf([&] { return PhoneShapePicker::pick(g, nullptr) == s; }),
        "the description before the picture");

  using Kind = PhoneScreen::Kind;
  check(outcomeOf([] {
          return PhoneScreen::ended(std::string(PhoneScreen::Reason::stopped)).askTitle() ==
                 "Show phone again";
        }),
        "show again");
  // A phone standing by at the relay is offered the ask, as a linked one is.
  check(outcomeOf([] {
          return PhoneScreen(Kind::reachable).askTitle() == PhoneScreen(Kind::ready).askTitle() &&
                 PhoneScreen(Kind::reachable).menuTitle() == PhoneScreen(Kind::ready).menuTitle();
        }),
        "standing by: can ask");
  // Reaching is a wait: its menu item says so instead of offering the ask.
  check(outcomeOf([] {
          return PhoneScreen(Kind::reaching).menuTitle() !=
                 PhoneScreen(Kind::reachable).menuTitle();
        }),
        "reaching: pending");
  check(outcomeOf([] {
          const PhoneScreen screen =
              PhoneScreen::ended(std::string(PhoneScreen::Reason::unreachable));
          return screen.askTitle() == "Try again" && screen.title("Fold") == "No answer from Fold";
        }),
        "unreachable: try again");
  // Without a link and without a phone standing by, there is no one to ask: the sentence tells
  // how to link first.
  check(outcomeOf([] {
          return PhoneScreen(Kind::notLinked).detail("Fold", false, false) !=
                 PhoneScreen(Kind::reachable).detail("Fold", false, false);
        }),
        "not linked, not standing by: nothing to ask");
  check(outcomeOf([] {
          return PhoneScreen::ended(std::string(PhoneScreen::Reason::denied)).askTitle() ==
                     "Ask again" &&
                 PhoneScreen::ended(std::string(PhoneScreen::Reason::noAnswer)).askTitle() ==
                     "Ask again";
        }),
        "ask again");
  // Only an ended share asks again; every other state offers the first ask.
  check(outcomeOf([] {
          // Both lists are written out by hand, so a new kind or reason is covered only once it is
          // added here.
          for (const Kind kind :
               {Kind::notLinked, Kind::reachable, Kind::reaching, Kind::connecting,
                Kind::unsupported, Kind::ready, Kind::requesting, Kind::asking, Kind::sharing}) {
            if (PhoneScreen(kind).askTitle() != "Show my phone") return false;
          }
          for (const std::string_view reason :
               {PhoneScreen::Reason::denied, PhoneScreen::Reason::stopped,
                PhoneScreen::Reason::locked, PhoneScreen::Reason::noAnswer,
                PhoneScreen::Reason::unreachable, PhoneScreen::Reason::error}) {
            if (PhoneScreen::ended(std::string(reason)).askTitle() == "Show my phone") return false;
          }
          return true;
        }),
        "when asking makes sense");
  // The point is given in the view's coordinates, so the bezel's offset has to be taken off before
  // scaling to 0...1.
  check(outcomeOf([&] {
          return f && PhoneLayout::normalize({f->screen.minX(), f->screen.minY()}, f->screen) ==
                          Point{0, 0};
        }),
        "top-left is 0,0");
  // A pointer 50 past the right edge stays at x = 1.0, and its height, halfway down, is kept.
  check(outcomeOf([&] {
          return f && PhoneLayout::normalize({f->screen.maxX() + 50, f->screen.midY()},
                                             f->screen) == Point{1.0, 0.5};
        }),
        "clamped to the edge");
}

}  // namespace tessaranth
