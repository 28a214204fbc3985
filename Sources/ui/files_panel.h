#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host_state.h"
#include "ui/file_recipient.h"
#include "ui/panel.h"
#include "ui/transfer_row.h"

class QLabel;

namespace tessaranth::ui {

class HostUi;
class PanelRow;
class VemButton;

// The main window's files panel: a head row that says where dropped or chosen files go, with
// "Clear" (only while a transfer has finished) and "Choose…"; under it, while the host publishes
// one, the amber note about files the last send refused; then one TransferRow per transfer in the
// published order. Rows are keyed by the transfer's id and kept: a new byte count repaints its own
// row, and only a change of the list's ids rebuilds the order. GUI thread; the host outlives it.
class FilesPanel : public Panel {
  Q_OBJECT

 public:
  static constexpr int kNoteLeading = 40;
  static constexpr int kNoteTrailing = 16;
  static constexpr int kNoteBottom = 12;

  explicit FilesPanel(HostUi& host, QWidget* parent = nullptr);

  // The head row's title and detail for whom files go to now.
  static QString title(const FileRecipient& to);
  static QString detail(const FileRecipient& to);

  PanelRow& headRow() const { return *head_; }
  VemButton& clearButton() const { return *clear_; }
  VemButton& chooseButton() const { return *choose_; }
  QLabel& note() const { return *note_; }
  // The transfer rows in the order they stand.
  std::vector<TransferRow*> rows() const;
  // The panel's controls in reading order, hidden ones included (Tab passes over them).
  std::vector<QWidget*> focusChain() const;

  // Called after rows came, went or moved, so that the window can put them in its keyboard
  // order.
  std::function<void()> onRowsChanged;

 private:
  struct Row {
    QWidget* divider;
    TransferRow* row;
  };

  void refreshHead();
  void refreshNote();
  void refreshRows();
  TransferRow::Context context() const;
  void orderFocus();

  HostUi& host_;
  PanelRow* head_;  // children of this panel through Qt
  VemButton* clear_;
  VemButton* choose_;
  QLabel* note_;
  std::map<std::string, Row> rows_;
  std::vector<std::string> order_;
};

}  // namespace tessaranth::ui
