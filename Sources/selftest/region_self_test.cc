// The region groups' pure cases: the view request's forms, the region tag, the even-pixel crop,
// the planner's capture rules, the bigger picture and the keeping of the capture.
#include "selftest/region_self_test.h"

#include <cmath>
#include <vector>

#include "selftest/label_text.h"
#include "stream/video_messages.h"

namespace tessaranth::RegionSelfTest {
namespace {

// The Mac screen of the fixtures, the Fold's inner screen, and the height the Mac's whole width
// fills on the Fold at zoom 1.
constexpr Size kScreen{4112, 2658};
constexpr double kPhoneWidth = 2184;
constexpr double kPhoneHeight = 1750;
// 2184 × 2658 / 4112 is about 1411.7, so the unzoomed screen rounds to the 1412 pixels that the
// cases below use.
constexpr double kFitHeight = kPhoneWidth * 2658 / 4112;
constexpr double kRelayCap = 3'500'000;

// No cap applies, so the scale is 0.7242: the sides 2978.03 and 1925 become 2978 × 1924 once
// truncated and made even.
const Size kFold = sized(1925.0 / 2658, kScreen);
// The cap wins over 0.9 here: √(3,500,000 / 10,929,696) is about 0.566, which gives 2326 × 1504.
const Size kRelay = sized(0.9, kScreen, kRelayCap);
constexpr Size kWidePhone{2400, 1550};

int roundAway(double value) { return static_cast<int>(std::lround(value)); }

// The view of a phone `phone` pixels wide showing the screen's width at `fitHeight` pixels high,
// zoomed by z around (cx, cy), at most `viewHeight` pixels high.
ViewRequest zoomedOn(double phone, double fitHeight, double viewHeight, double z, double cx,
                     double cy) {
  // Both sides are fractions of the screen, cut at 1. On the Fold at 2×, w is 0.5 and h is 1750 /
  // (1411.7 × 2) ≈ 0.62; at 1.2× h would be 1.03 and becomes 1, so the view is only 1694 phone
  // pixels high instead of 1750.
  const double w = std::min(1 / z, 1.0);
  const double h = std::min(viewHeight / (fitHeight * z), 1.0);
  ViewRequest view;
  // The centre gives way to the screen's edge: at 5× around cx = 1, w is 0.2 and x would be 0.9,
  // but 1 - w holds it at 0.8, so the view ends exactly at 1.
  view.rect = {std::min(1 - w, std::max(0.0, cx - w / 2)),
               std::min(1 - h, std::max(0.0, cy - h / 2)), w, h};
  view.pixelWidth = roundAway(w * phone * z);
  view.pixelHeight = roundAway(h * fitHeight * z);
  return view;
}

ViewRequest zoomed(double z, double cx, double cy) { return foldView(z, cx, cy); }

// The upright phone's view at z, centred: 1080 pixels wide, 2100 high, on a 3456 × 2234 screen.
ViewRequest upright(double z) { return zoomedOn(1080, 698.125, 2100, z, 0.5, 0.5); }

// Shifts by fractions of the screen without clamping, so callers must pick offsets that stay
// inside. The moving flag is overwritten as well: leaving it out turns a moving view into a
// resting one.
ViewRequest moved(ViewRequest view, double dx, double dy, bool moving = false) {
  view.rect.x += dx;
  view.rect.y += dy;
  view.moving = moving;
  return view;
}

// "2978.0×1924.0".
std::string sizeText(Size size) {
  return LabelText::number(size.width) + "×" + LabelText::number(size.height);
}

bool within(double a, double b, double limit) { return std::abs(a - b) <= limit; }

}  // namespace

ViewRequest foldView(double z, double cx, double cy) {
  return zoomedOn(kPhoneWidth, kFitHeight, kPhoneHeight, z, cx, cy);
}

Size sized(double scale, Size screen, double cap) {
  // With an infinite cap the root is infinite too, and min leaves the scale as it is.
  const double k = std::min(std::sqrt(cap / (screen.width * screen.height)), scale);
  // The cast drops the fraction and the mask clears the lowest bit, so a side only ever shrinks:
  // 1925 becomes 1924, and the result stays within the cap.
  const auto even = [](double side) {
    return static_cast<double>(static_cast<std::int64_t>(side) & ~std::int64_t{1});
  };
  return {even(screen.width * k), even(screen.height * k)};
}

Parts::Motion Parts::plannerMotion() {
  // Copies of the returned function share this one estimate, while each call of plannerMotion()
  // starts a new one, so no pan carries over from an earlier run.
  auto motion = std::make_shared<RegionPlanner::Motion>();
  return [motion](const ViewRequest& view, double at) { return motion->update(view, at); };
}

void wire(const Check& check, const Parts& parts) {
  ViewRequest a;
  a.rect = {0.25, 0.5, 0.25, 0.125};
  a.pixelWidth = 2184;
  a.pixelHeight = 1750;
  a.moving = true;
  const Bytes payload = a.payload();
  // Big-endian throughout: four 32-bit floats (0.25 is 3E800000), the two pixel counts as 32-bit
  // integers (2184 is 0x0888, 1750 is 0x06D6), one flags byte with moving as 1, then two bytes of
  // number, 27 in all.
  check(outcomeOf([&] {
          return payload == Bytes{0x3E, 0x80, 0, 0,    0x3F, 0,    0,    0,    0x3E,
                                  0x80, 0,    0, 0x3E, 0,    0,    0,    0,    0,
                                  0x08, 0x88, 0, 0,    0x06, 0xD6, 0x01, 0x00, 0x00};
        }),
        "regions: VIEW_REGION bytes");
  check(outcomeOf([&] {
          ViewRequest b = a;
          b.moving = false;
          // 4660 is 0x1234, two different bytes, so a byte lost or swapped on one side alone would
          // come back as another number.
          b.seq = 4660;
          const auto parsed = ViewRequest::fromPayload(b.payload());
          return parsed && parsed->seq == 4660;
        }),
        "regions: VIEW_REGION carries its number");
  // Comparing with == is sound because 0.25, 0.5 and 0.125 are exact in a 32-bit float and survive
  // the trip unchanged.
  const auto exactly = [](const std::optional<ViewRequest>& parsed, bool moving) {
    return parsed && parsed->rect == Rect{0.25, 0.5, 0.25, 0.125} && parsed->pixelWidth == 2184 &&
           parsed->pixelHeight == 1750 && parsed->moving == moving && parsed->seq == 0;
  };
  check(outcomeOf([&] { return exactly(ViewRequest::fromPayload(payload), true); }),
        "regions: VIEW_REGION round trip");
  // The first 24 bytes end right after the pixel height. Such a payload must still parse, with
  // moving false and the number 0.
  check(outcomeOf(
            [&] { return exactly(ViewRequest::fromPayload(ByteView(payload).first(24)), false); }),
        "regions: VIEW_REGION without flags is a release");
  // 20 bytes end before the pixel height, so there is no complete view to read.
  check(outcomeOf([&] { return !ViewRequest::fromPayload(ByteView(payload).first(20)); }),
        "regions: short VIEW_REGION rejected");
  check(outcomeOf([] {
          ViewRequest nan;
          nan.rect = {0, 0, std::nan(""), 0.5};
          nan.pixelWidth = 100;
          nan.pixelHeight = 100;
          return !ViewRequest::fromPayload(nan.payload());
        }),
        "regions: NaN rejected");
  check(outcomeOf([] {
          ViewRequest none;
          none.rect = {0, 0, 0.5, 0.5};
          none.pixelHeight = 10;
          return !ViewRequest::fromPayload(none.payload());
        }),
        "regions: no phone pixels rejected");
  check(outcomeOf([&] {
          const JsonValue view = {{"x", 0.25},  {"y", 0.5},   {"w", 0.25},
                                  {"h", 0.125}, {"pw", 2184}, {"ph", 1750}};
          return exactly(ViewRequest::fromJson(&view), false);
        }),
        "regions: CLIENT_INFO view");
  check(
      outcomeOf([] {
        const JsonValue view = {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}, {"pw", 2184}, {"ph", 1411}};
        const auto parsed = ViewRequest::fromJson(&view);
        return parsed && parsed->rect.w() >= 0.985 && parsed->rect.h() >= 0.985;
      }),
      "regions: whole screen is full");
  check(outcomeOf([] {
          // The tag is the screen's size as two 16-bit numbers (4112 is 0x1010, 2658 is 0x0A62),
          // followed by x, y, w and h as 32-bit floats, all big-endian.
          return VideoMessages::regionTag(kScreen, {0.25, 0.5, 0.5, 0.25}) ==
                 Bytes{0x10, 0x10, 0x0A, 0x62, 0x3E, 0x80, 0,    0,    0x3F, 0,
                       0,    0,    0x3F, 0,    0,    0,    0x3E, 0x80, 0,    0};
        }),
        "regions: frame tag bytes");
  check(
      outcomeOf([&] {
        // The asked edges lie at x 411.2 and 1644.84, y 531.6 and 1594.8. The expected crop runs
        // from 412 to 1644 and from 532 to 1594, and its extent must be those pixels divided by
        // the screen's size, not the fractions asked for.
        const RegionPlanner::PixelCrop crop = parts.pixelCrop({0.1, 0.2, 0.30001, 0.4}, 4112, 2658);
        return crop.crop == Rect{412, 532, 1232, 1062} &&
               within(crop.extent.minX(), 412.0 / 4112, 1e-12) &&
               within(crop.extent.h(), 1062.0 / 2658, 1e-12);
      }),
      "regions: crop snapped to whole even pixels, tag says exactly that");
}

void planner(const Check& check, const Parts& parts) {
  // No current capture and no velocity go in, so every case in this group sees a first choice that
  // depends on the view and the picture alone.
  const auto source = [&](const ViewRequest& view, Size picture) {
    return parts.source(kScreen, picture, view, std::nullopt, {});
  };
  // Picture pixels per Mac pixel.
  const auto macShare = [](const Rect& src, Size picture) {
    return picture.width / (src.w() * kScreen.width);
  };
  // This always passes; it is here so that its label shows the size that the following cases work
  // with.
  check(true, "regions: the biggest picture for the Fold: " + sizeText(kFold));
  check(outcomeOf([&] {
          ViewRequest view;
          view.rect = Rect::unit();
          view.pixelWidth = 2184;
          view.pixelHeight = 1412;
          return source(view, kFold) == Rect::unit();
        }),
        "regions: not zoomed → the whole screen");
  check(outcomeOf([&] {
          ViewRequest view;
          // The whole screen gives this view 2978 × 5/6 ≈ 2482 picture pixels for its 2184 phone
          // pixels, so a smaller capture would gain nothing visible.
          view.rect = {1.0 / 12, 0, 5.0 / 6, 1};
          view.pixelWidth = 2184;
          view.pixelHeight = 1694;
          return source(view, kFold) == Rect::unit();
        }),
        "regions: 1.2× → the whole screen (sharper than the phone shows it)");
  for (const double z : {1.5, 2.0, 3.0, 4.0, 6.0}) {
    const std::string zoom = "regions: " + LabelText::number(z) + "× → ";
    const ViewRequest view = zoomed(z, 0.4, 0.6);
    std::optional<Rect> src;
    // A throwing planner leaves src empty, which fails this zoom's four checks while the loop goes
    // on to the next one.
    try {
      src = source(view, kFold);
    } catch (...) {
    }
    const double m = src ? macShare(*src, kFold) : 0;
    // Picture pixels across the shown part for each phone pixel. The zeros for an empty src only
    // serve the labels, since every check tests src first.
    const double p = src ? (view.rect.w() * kFold.width / src->w()) / view.pixelWidth : 0;
    check(src && !(*src == Rect::unit()) && RegionPlanner::contains(*src, view.rect, 0.079),
          zoom + "what's shown with a margin");
    // Either bound is enough, because a high zoom cannot meet the second: at 6× the view spans
    // only 685 Mac pixels for 2184 phone pixels, about 0.31 each, and then the Mac's full detail
    // is all there is.
    check(src && (m >= 0.999 || p >= 0.9), zoom + LabelText::fixed(p, 2) +
                                               " picture px per phone px, " +
                                               LabelText::fixed(100 * m, 0) + "% of the Mac's");
    check(src && m <= 1.0001, zoom + "never more picture pixels than Mac pixels");
    // src holds fractions of a screen that is not square, so both sides are turned into Mac pixels
    // before the shape is compared with 2978 / 1924.
    check(src && within((src->w() * kScreen.width) / (src->h() * kScreen.height),
                        kFold.width / kFold.height, 0.002),
          zoom + "the picture's shape (no letterbox)");
  }
  check(outcomeOf([&] { return macShare(source(zoomed(2.4, 0.5, 0.5), kFold), kFold) > 0.999; }),
        "regions: from 2.4× the Mac's own pixels");
  check(true, "regions: relay picture " + sizeText(kRelay));
  for (const double z : {2.0, 4.0}) {
    std::optional<double> m;
    try {
      m = macShare(source(zoomed(z, 0.5, 0.5), kRelay), kRelay);
    } catch (...) {
    }
    // At 2×, 0.75 allows a capture up to 2326 / (4112 × 0.75) ≈ 0.75 of the screen's width; at 4×
    // the capture must be down to the Mac's own pixels.
    check(m && *m >= (z < 3 ? 0.75 : 0.999), "regions: relay " + LabelText::number(z) + "× at " +
                                                 LabelText::fixed(100 * m.value_or(0), 0) +
                                                 "% of the Mac's detail");
  }
  check(outcomeOf([&] {
          const ViewRequest view = zoomed(5, 1, 1);
          const Rect src = source(view, kFold);
          return src.maxX() <= 1.000000001 && src.maxY() <= 1.000000001 &&
                 RegionPlanner::contains(src, view.rect, 0.08);
        }),
        "regions: at the corner, inside the screen");
  check(outcomeOf([&] {
          ViewRequest view;
          // This view is 2270 Mac pixels wide. A capture of 2400, one picture pixel per Mac pixel,
          // would leave only about 0.016 of the screen on each side, so the width is tight.
          view.rect = {0.22399258806514927, 1.0 / 3, 0.5520148238697015, 1.0 / 3};
          view.pixelWidth = 2316;
          view.pixelHeight = 904;
          return RegionPlanner::contains(source(view, kWidePhone), view.rect, 0.07);
        }),
        "regions: a wide phone's view is covered");
}

void bigger(const Check& check, const Parts& parts) {
  constexpr Size kUprightScreen{3456, 2234};
  constexpr double kUprightRegular = 0.390625;
  // The regular upright picture is 3456 × 0.390625 = 1350 by 872 pixels; the pixel budget below is
  // measured against this.
  constexpr double kRegularPixels = 1'177'200;
  const auto foldPicture = [](double scale) { return sized(scale, kScreen); };
  const auto uprightPicture = [&](double scale) { return sized(scale, kUprightScreen); };
  const auto uprightBigger = [&](const ViewRequest& view, std::optional<double> current) {
    return parts.biggerScale(kUprightScreen, view, kUprightRegular, 1.0, current, uprightPicture);
  };

  {
    int changes = 0;
    bool ran = true;
    try {
      // The current scale starts empty and each answer is fed back in, so zero changes means that
      // every zoom step answered "no bigger picture".
      std::optional<double> current;
      for (const double z : {1.1, 1.2, 1.32, 1.5, 2.0, 2.5, 4.0, 6.0, 2.0, 1.2, 1.0}) {
        const auto result = parts.biggerScale(kScreen, zoomed(z, 0.4, 0.6), 2730.0 / 4112,
                                              1925.0 / 2658, current, foldPicture);
        if (result != current) ++changes;
        current = result;
      }
    } catch (...) {
      ran = false;
    }
    check(ran && changes == 0,
          "regions: the Fold's inner screen zooms 1× → 6× → 1× with no rebuild (" +
              std::to_string(changes) + ")");
  }
  // Declared outside the block because the later upright cases pass it back as the current scale;
  // they have to run after this one.
  std::optional<double> s;
  try {
    s = uprightBigger(upright(1.35), std::nullopt);
  } catch (...) {
  }
  {
    const ViewRequest view = upright(1.35);
    const auto detail = [&](Size picture) {
      const Rect src = parts.source(kUprightScreen, picture, view, std::nullopt, {});
      // Picture pixels per phone pixel across the view. If the capture were the whole screen, the
      // regular picture would give 1350 × 0.741 / 1080 ≈ 0.93 at 1.35×, short of the 1.0 that the
      // bigger one must reach.
      return picture.width * RegionPlanner::clamp(view.rect).w() / src.w() / view.pixelWidth;
    };
    const Size b = uprightPicture(s.value_or(kUprightRegular));
    double d0 = 0;
    double d1 = 0;
    try {
      d0 = detail(uprightPicture(kUprightRegular));
      d1 = detail(b);
    } catch (...) {
    }
    const double pixels = b.width * b.height;
    check(s && d1 >= 1.0 && pixels <= 2.6 * kRegularPixels,
          "regions: upright 1.35× → " + std::to_string(static_cast<int>(b.width)) + "×" +
              std::to_string(static_cast<int>(b.height)) + " (" +
              LabelText::fixed(pixels / kRegularPixels, 1) + "× the regular pixels), detail " +
              LabelText::fixed(d0, 2) + " → " + LabelText::fixed(d1, 2));
  }
  check(outcomeOf([&] { return uprightBigger(upright(1.3), s) == s; }),
        "regions: upright 1.35× → 1.3× keeps the bigger picture");
  check(outcomeOf([&] { return !uprightBigger(upright(1.0), s); }),
        "regions: upright back to fit → the regular picture");
  {
    int changes = 0;
    // Starts from the picture chosen at 1.35×, so only further steps count, and a fall back to the
    // regular picture would count as a change too.
    std::optional<double> last = s;
    bool ran = true;
    try {
      for (const double z : {1.6, 2.0, 2.5, 3.0, 4.0, 6.0}) {
        const auto result = uprightBigger(upright(z), last);
        if (result != last) ++changes;
        last = result;
      }
    } catch (...) {
      ran = false;
    }
    check(ran && changes <= 2 && (!last || *last <= 1.0001),
          "regions: upright 1.35× → 6× steps up " + std::to_string(changes) + " time(s), to " +
              LabelText::fixed(last.value_or(0), 2));
  }
  check(outcomeOf([&] {
          ViewRequest view;
          view.rect = {1.0 / 3, 0, 1.0 / 3, 1};
          view.pixelWidth = 1080;
          view.pixelHeight = 2094;
          // The cap holds the scale at about 0.566, so 0.9 and 1.0 both give 2326 × 1504 and a
          // larger scale would add no pixels.
          return !parts.biggerScale(kScreen, view, 0.9, 1.0, std::nullopt,
                                    [](double scale) { return sized(scale, kScreen, kRelayCap); });
        }),
        "regions: through the relay, no bigger picture");
}

void keeping(const Check& check, const Parts& parts) {
  const auto source = [&](const ViewRequest& view, std::optional<Rect> current,
                          RegionPlanner::Vector velocity = {}) {
    return parts.source(kScreen, kFold, view, current, velocity);
  };
  // v0 spans x from 0.275 to 0.525. A capture at the Mac's own pixels is 0.724 wide and, centred
  // on v0, ends at 0.762: v1 ends at 0.575, inside it, while v2 ends at 0.875 and needs another
  // one.
  const ViewRequest v0 = zoomed(4, 0.4, 0.5);
  const ViewRequest v1 = moved(v0, 0.05, 0.02);
  const ViewRequest v2 = moved(v0, 0.35, -0.2);
  const ViewRequest v3 = zoomed(6, 0.4, 0.5);
  const ViewRequest v4 = zoomed(1.6, 0.4, 0.5);
  ViewRequest fit;
  fit.rect = Rect::unit();
  fit.pixelWidth = 2184;
  fit.pixelHeight = 1412;
  const ViewRequest p1 = moved(v0, 0.05, 0, true);
  const ViewRequest p2 = moved(v0, 0.2, 0);

  // The capture that most of the cases below pass in as the current one. If choosing it throws, it
  // stays empty and the cases that test it fail.
  std::optional<Rect> src0;
  try {
    src0 = source(v0, std::nullopt);
  } catch (...) {
  }
  check(outcomeOf([&] { return src0 && source(v1, src0) == *src0; }),
        "regions: small pan → the same capture");
  check(outcomeOf([&] {
          const Rect src2 = source(v2, src0);
          return src0 && !(src2 == *src0) && RegionPlanner::contains(src2, v2.rect, 0.2);
        }),
        "regions: long pan → moved");
  check(outcomeOf([&] { return src0 && source(v3, src0) == *src0; }),
        "regions: 4× → 6× keeps the capture");
  std::optional<Rect> src4;
  try {
    src4 = source(v4, src0);
  } catch (...) {
  }
  check(src0 && src4 && src4->w() > src0->w() && RegionPlanner::contains(*src4, v4.rect, 0.07),
        "regions: 4× → 1.6× a bigger part");
  // The 4× view still fits inside the wide capture src4, but keeping that would cost detail, so
  // the planner has to choose one at least a tenth narrower.
  check(outcomeOf([&] {
          const Rect src5 = source(v0, src4);
          return src4 && src5.w() < 0.9 * src4->w() &&
                 kFold.width / (src5.w() * kScreen.width) > 0.999;
        }),
        "regions: 1.6× → 4× closer again, at the Mac's own pixels");
  check(outcomeOf([&] { return source(fit, src0) == Rect::unit(); }),
        "regions: back to fit → whole screen");

  const Parts::Motion motion = parts.motion();
  std::optional<RegionPlanner::Vector> v;
  try {
    // Two views are needed for a speed: 0.05 of the width in 0.09 s is about 0.56/s. The check
    // asks only for more than 0.3, and for no vertical part.
    motion(moved(v0, 0, 0, true), 0);
    v = motion(p1, 0.09);
  } catch (...) {
  }
  check(v && v->dx > 0.3 && std::abs(v->dy) <= 1e-9,
        "regions: pan speed measured (" + LabelText::fixed(v ? v->dx : 0, 2) + "/s)");
  check(outcomeOf([&] {
          const Rect src8 =
              source(moved(p2, 0, 0, true), std::nullopt, v.value_or(RegionPlanner::Vector{}));
          // p2 is centred at x = 0.6, so the capture's centre must run ahead of it to the right,
          // the way the pan goes.
          return src8.midX() - p2.rect.midX() > 0.01 &&
                 RegionPlanner::contains(src8, p2.rect, 0.079);
        }),
        "regions: a pan is led, what's shown keeps its margin");
  check(outcomeOf([&] {
          // Uses the same estimate after the two moving views, so it has a speed to drop; p2 is
          // not moving, and the answer must be exactly zero.
          return motion(p2, 0.2) == RegionPlanner::Vector{0, 0};
        }),
        "regions: release stops the lead");
}

}  // namespace tessaranth::RegionSelfTest
