#pragma once

#include <QWidget>
#include <memory>
#include <string_view>

#include "viewerwindow/viewer_bar_trailing.h"

namespace tessaranth {
class ViewerSession;
}

namespace tessaranth::ui {

class ViewerBarLeading;

// The viewer window's bar row, in place of a toolbar (X11 windows have none that holds widgets
// beside the title): the leading bar at the left, a stretch, the trailing bar at the right, each
// at its content's size. Its two items are made by item(), the one factory of the bar's pieces.
// GUI thread.
class ViewerBarRow : public QWidget {
 public:
  static constexpr std::string_view kLeadingItem = "viewer.leading";
  static constexpr std::string_view kTrailingItem = "viewer.trailing";
  static constexpr int kSideMargin = 10;
  static constexpr int kVerticalMargin = 6;

  // The leading bar for "viewer.leading"; the trailing bar, with `actions`, for any other
  // identifier. Never fails.
  static QWidget* item(std::string_view identifier, std::shared_ptr<ViewerSession> session,
                       ViewerBarTrailing::Actions actions, QWidget* parent = nullptr);

  ViewerBarRow(std::shared_ptr<ViewerSession> session, ViewerBarTrailing::Actions actions,
               QWidget* parent = nullptr);

  ViewerBarLeading& leading() const { return *leading_; }
  ViewerBarTrailing& trailing() const { return *trailing_; }

 private:
  ViewerBarLeading* leading_;    // owned by this widget through Qt
  ViewerBarTrailing* trailing_;  // owned by this widget through Qt
};

}  // namespace tessaranth::ui
