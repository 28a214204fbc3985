#pragma once

#include <QWidget>
#include <string>

namespace tessaranth::ui {

class ElidedLabel;
class Legend;

// What a viewer window shows while files are dragged over the picture of a computer that takes
// them: the window dims, a dotted amber frame glows inside its edges, and three lines say that a
// drop sends them to that computer and where they land there. It only draws and takes no mouse
// or drag event, so the remote view beneath keeps the drag. The name is plain text on one line,
// cut in the middle when the window is narrow. GUI thread.
class ViewerDropOverlay : public QWidget {
 public:
  static constexpr qreal kVeilOpacity = 0.8;
  static constexpr qreal kFrameInset = 18;

  explicit ViewerDropOverlay(const std::string& name, QWidget* parent = nullptr);

  static QString destination(const std::string& name);
  static QString landing();

  const Legend& captionView() const { return *caption_; }
  const ElidedLabel& destinationView() const { return *destination_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Legend* caption_;
  ElidedLabel* destination_;
};

}  // namespace tessaranth::ui
