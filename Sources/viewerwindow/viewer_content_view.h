#pragma once

#include <QPointer>
#include <QWidget>

#include "viewerwindow/viewer_state_card.h"

namespace tessaranth::ui {

// The viewer window's picture area. It stacks four layers, bottom to top: the remote view (the
// picture and its input), the state card, the banners and the drop overlay, and lays them out
// by hand: the picture, the card and the overlay fill it; the banners take their size hint (at
// most the width less 32) centred 16 above the bottom edge, hidden when shorter than 2, and are
// placed again whenever their own layout changes (hidden, they ask nobody else). The card
// hides itself by its own rule (online with a picture). Each layer is held weakly and skipped
// once gone. GUI thread.
class ViewerContentView : public QWidget {
 public:
  static constexpr int kBannerMargin = 16;

  explicit ViewerContentView(QWidget* parent = nullptr);

  // Each layer becomes a child of this view, stacked in the order above whatever the order of
  // the calls.
  void setRemote(QWidget* remote);
  void setCard(ViewerStateCard* card);
  // The banners slot: any widget whose size hint is the stack's size.
  void setBanners(QWidget* banners);
  void setDrop(QWidget* drop);

  QWidget* remote() const { return remote_; }
  ViewerStateCard* card() const { return card_; }
  QWidget* banners() const { return banners_; }
  QWidget* drop() const { return drop_; }

  // Lays the layers out again (the card may show or hide, the banners may change size).
  void relayout();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void adopt(QWidget* layer);
  void restack();

  QPointer<QWidget> remote_;
  QPointer<ViewerStateCard> card_;
  QPointer<QWidget> banners_;
  QPointer<QWidget> drop_;
};

}  // namespace tessaranth::ui
