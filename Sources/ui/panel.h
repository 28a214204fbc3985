#pragma once

#include <QWidget>
#include <vector>

class QVBoxLayout;

namespace tessaranth::ui {

// The glass card that holds a column of rows: its content stacks with no space between items
// (rows and dividers fill the width, narrower items are centred), over the glass panel with corner
// radius 20. It takes all the width it is offered and the height of its content, and adds no
// margin of its own: free-form content brings its own padding. GUI thread.
class Panel : public QWidget {
 public:
  static constexpr qreal kRadius = 20;

  explicit Panel(QWidget* parent = nullptr);

  // Appends `widget` (a row, a divider or free-form content) to the column; the panel owns it.
  void addWidget(QWidget* widget);
  // Appends a PanelDivider.
  void addDivider();
  // The column itself, for callers that insert, remove or add stretch.
  QVBoxLayout* contentLayout() const { return layout_; }

  // Rows made anew from a list. addRow appends `row` (the panel owns it), after a divider unless
  // it is the first since clearRows. clearRows takes every such row and its divider out of the
  // column at once and frees them once the event that led here is done with them; other content
  // stays.
  void addRow(QWidget* row);
  void clearRows();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* layout_;             // owned by this widget through Qt
  std::vector<QWidget*> rowItems_;  // the rows and their dividers, in order
};

}  // namespace tessaranth::ui
