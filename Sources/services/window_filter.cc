#include "services/window_filter.h"

namespace tessaranth {

bool WindowFilter::include(const Candidate& c) {
  if (c.layer != 0 || c.ownProcess) return false;
  if (c.width < kMinSide || c.height < kMinSide) return false;
  if (c.axStandard) {
    if (!*c.axStandard) return false;
    // A minimized standard window of an app that is no running app still counts: the user can
    // bring it back.
    return c.regularApp || c.onScreen || c.minimized;
  }
  if (!c.regularApp) return false;
  if (c.onScreen) {
    return !c.title.empty() || (c.width >= kUntitledWidth && c.height >= kUntitledHeight);
  }
  if (!c.onOtherSpace || c.appHidden) return false;
  return !c.title.empty() ||
         (c.width >= kUntitledElsewhereWidth && c.height >= kUntitledElsewhereHeight);
}

}  // namespace tessaranth
