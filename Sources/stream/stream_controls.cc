/*
 * Keeps what a peer has asked for and turns each change into an Effect telling the pipeline what
 * to redo. Input is checked, merged or clamped before it is stored. configure takes the whole
 * client information and asks for a re-plan every time, while the other entry points return an
 * empty Effect when nothing changes or the request does not apply. The regions and displays flags
 * read by configure gate updateView, select and follow, which do nothing until their flag is set.
 */
#include "stream/stream_controls.h"

#include <algorithm>

#include "wire/log.h"
#include "wire/number.h"

namespace tessaranth {
namespace {

const JsonValue* member(const JsonValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // The pointer refers into the caller's object, so it is good only while that object lives and is
  // not changed.
  return it == object.end() ? nullptr : &*it;
}

// "A JSON number whose integer value is greater than 0, true counting as 1".
bool positiveFlag(const JsonValue* value) {
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  auto v = jsonInteger<std::int64_t>(*value);
  return v && *v > 0;
}

int clampedInt(std::int64_t value, int low, int high) {
  return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

}  // namespace

StreamControls::Effect StreamControls::configure(const JsonValue& info) {
  if (const JsonValue* list = member(info, "decoders"); list && list->is_array()) {
    // One entry that is not a string leaves the earlier set as it was. An empty array passes the
    // test and empties the set.
    bool allStrings =
        std::all_of(list->begin(), list->end(), [](const JsonValue& v) { return v.is_string(); });
    if (allStrings) {
      decoders_.clear();
      for (const auto& v : *list) decoders_.insert(v.get<std::string>());
    }
  }
  if (const JsonValue* v = member(info, "maxPixels")) {
    if (auto pixels = exactInteger(*v); pixels && *pixels > 0) maxDecodePixels_ = *pixels;
  }
  if (const JsonValue* v = member(info, "viewport"); v && v->is_object()) {
    auto w = member(*v, "w") ? exactInteger(*member(*v, "w")) : std::nullopt;
    auto h = member(*v, "h") ? exactInteger(*member(*v, "h")) : std::nullopt;
    // Both sides must be present and large enough, otherwise the earlier viewport stays. A missing
    // dpi is no obstacle: the default is used.
    if (w && h && *w >= kMinViewportSide && *h >= kMinViewportSide) {
      auto dpi = member(*v, "dpi") ? exactInteger(*member(*v, "dpi")) : std::nullopt;
      // Narrowed only after clamping, so a 64-bit size cannot wrap into a small int.
      viewport_ =
          Viewport{clampedInt(*w, 0, Viewport::kMaxSide), clampedInt(*h, 0, Viewport::kMaxSide),
                   clampedInt(dpi.value_or(kDefaultDpi), Viewport::kMinDpi, Viewport::kMaxDpi)};
    }
  }
  if (const JsonValue* v = member(info, "settings"); v && v->is_object()) settings_.merge(*v);
  const JsonValue* cursor = member(info, "localCursor");
  // Unlike the viewport or the decoders, this does not keep its earlier value: a missing or
  // non-boolean field turns it off.
  localCursor_ = cursor && cursor->is_boolean() && cursor->get<bool>();
  if (positiveFlag(member(info, "regions"))) {
    regionClient_ = true;
    view_ = ViewRequest::fromJson(member(info, "view"));
  } else {
    regionClient_ = false;
    view_.reset();
  }
  if (positiveFlag(member(info, "displays"))) {
    displaysClient_ = true;
    std::optional<std::string> uuid;
    if (const JsonValue* d = member(info, "display"); d && d->is_string()) {
      uuid = d->get<std::string>();
    }
    // Replaces the earlier choice even when no display is named. choiceSeq_ is not advanced here,
    // unlike in select and follow.
    choice_ = DisplayChoice(std::move(uuid), std::nullopt);
  } else {
    displaysClient_ = false;
  }
  return {.replan = true, .forgetAnnounced = true, .forgetSent = true};
}

StreamControls::Effect StreamControls::updateSettings(const JsonValue& object) {
  // Merging into a copy lets the result be compared with the current settings, so an object that
  // changes nothing causes no re-plan.
  StreamSettings next = settings_;
  next.merge(object);
  if (next == settings_) return {};
  // True only when video goes from off to on; other changes re-plan without forcing a key frame.
  bool videoBack = !settings_.video && next.video;
  settings_ = std::move(next);
  return {.replan = true, .forceKey = videoBack};
}

StreamControls::Effect StreamControls::updateViewport(const Viewport& viewport) {
  Viewport next = viewport.clamped();
  if (viewport_ && *viewport_ == next) return {};
  viewport_ = next;
  using Resolution = StreamSettings::Resolution;
  // The viewport is stored in any case, but in mirror mode with another resolution setting the new
  // size asks for no re-plan.
  bool shapesPlan = settings_.displayMode != DisplayMode::mirror ||
                    settings_.resolution == Resolution::automatic ||
                    settings_.resolution == Resolution::balanced;
  return {.replan = shapesPlan};
}

StreamControls::Effect StreamControls::updateView(const ViewRequest& view, double now) {
  if (!regionClient_) return {};
  if (view_ && *view_ == view) return {};
  view_ = view;
  // Reached only for a view that differs from the last one, so repeats do not feed the pan
  // estimate.
  motion_.update(view, now);
  return {.applyView = true};
}

StreamControls::Effect StreamControls::select(const DisplayChoice& choice) {
  if (!displaysClient_) return {};
  choice_ = choice;
  ++choiceSeq_;
  return {.replan = true, .forgetAnnounced = true};
}

bool StreamControls::follow(DisplayId id, std::optional<DisplayId> target,
                            const std::vector<std::pair<DisplayId, std::string>>& pickable) {
  if (!displaysClient_ || !settings_.follow || settings_.displayMode != DisplayMode::mirror ||
      !target || *target == id) {
    return false;
  }
  auto it = std::find_if(pickable.begin(), pickable.end(),
                         [&](const auto& entry) { return entry.first == id; });
  // A display outside the pickable list is refused and the current choice stays.
  if (it == pickable.end()) return false;
  choice_ = DisplayChoice(it->second, id);
  ++choiceSeq_;
  Log::info("displays: following to display " + std::to_string(id));
  return true;
}

}  // namespace tessaranth
