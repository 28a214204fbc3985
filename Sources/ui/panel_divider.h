#pragma once

#include <QWidget>

namespace tessaranth::ui {

// The hairline between two rows of a panel: 1 high, from 40 past the panel's leading edge (under
// the rows' titles) to its trailing edge. GUI thread.
class PanelDivider : public QWidget {
 public:
  // The row's leading margin (16), light slot (12) and the gap after it (12).
  static constexpr int kLeadingInset = 40;

  explicit PanelDivider(QWidget* parent = nullptr);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessaranth::ui
