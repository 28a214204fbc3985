#pragma once

#include <QString>
#include <functional>
#include <string>

#include "files/file_item.h"
#include "viewerwindow/viewer_pill.h"

class QLabel;

namespace tessaranth::ui {

class ElidedLabel;
class Legend;
class SegmentBar;
class VemButton;

// The banner of one file on its way: "↑" when this computer sends it, "↓" when it receives it,
// the file name (shortened in the middle beyond 220 points), a 16-cell meter and the percentage.
// The file name is plain text. Given `onStop`, it ends with a "Stop" button (this computer's
// clipboard on its way to the host). GUI thread.
class ViewerTransferPill : public ViewerPill {
 public:
  static constexpr qreal kFillOpacity = 0.92;
  static constexpr qreal kEdgeOpacity = 0.12;  // white
  static constexpr int kVerticalInset = 7;
  static constexpr int kSpacing = 10;
  static constexpr qreal kFontSize = 12;
  static constexpr int kNameMaxWidth = 220;
  static constexpr int kMeterSegments = 16;
  static constexpr int kMeterWidth = 90;
  static constexpr qreal kPercentSize = 10.5;

  explicit ViewerTransferPill(const FileItem& item, QWidget* parent = nullptr)
      : ViewerTransferPill(item, {}, parent) {}
  ViewerTransferPill(const FileItem& item, std::function<void()> onStop, QWidget* parent);

  void setItem(const FileItem& item);
  const FileItem& item() const { return item_; }

  // How far the item has come, 0 to 1: bytes moved over bytes in the file; a file of 0 bytes is
  // 1 once done and 0 before.
  static double fraction(const FileItem& item);
  // The whole percent reached, truncated (never rounded up), 0 to 100, as "N%".
  static std::string percent(const FileItem& item);

  QString arrow() const;
  ElidedLabel& name() const { return *name_; }
  SegmentBar& meter() const { return *meter_; }
  QString shownPercent() const;
  // The "Stop" button, or nothing without `onStop`.
  VemButton* stopButton() const { return stop_; }

 private:
  FileItem item_;
  QLabel* arrow_;  // all owned by this widget through Qt
  ElidedLabel* name_;
  SegmentBar* meter_;
  Legend* percent_;
  VemButton* stop_ = nullptr;
};

}  // namespace tessaranth::ui
