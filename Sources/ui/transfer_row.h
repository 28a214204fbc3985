#pragma once

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "files/file_item.h"
#include "ui/file_recipient.h"

namespace tessaranth::ui {

class HostUi;
class SegmentBar;
class VemButton;

// One transfer of the file centre in the files panel: the direction arrow in the state's colour,
// the file name (shortened in the middle when long, whole in its tooltip), a status line in words,
// a 16-cell meter while bytes move, and the button that fits: "Cancel" while the transfer runs,
// "Show" for a received file that was saved. It keeps nothing of its own beyond the last item and
// context it was given, and repaints only when one of them changes, so a progress report costs
// one row's repaint. GUI thread.
class TransferRow : public QWidget {
  Q_OBJECT

 public:
  // What the status line reads beyond the item: whom files go to now (the live link, or the
  // first device to link) and whether the live link's device takes files (none until it has
  // said).
  struct Context {
    FileRecipient to;
    std::optional<bool> phoneTakesFiles;
    bool operator==(const Context&) const = default;
  };

  static constexpr qreal kSideMargin = 16;
  static constexpr qreal kVerticalMargin = 10;
  static constexpr qreal kSpacing = 12;
  static constexpr qreal kArrowSlot = 12;
  static constexpr qreal kTextSpacing = 3;
  static constexpr int kMeterWidth = 96;
  static constexpr int kMeterSegments = 16;

  TransferRow(HostUi& host, FileItem item, Context context, QWidget* parent = nullptr);

  void setItem(const FileItem& item);
  const FileItem& item() const { return item_; }
  void setContext(const Context& context);

  // What the row shows now, for tests and accessibility.
  QString shownName() const;
  QString status() const { return status(item_, context_); }
  QColor arrowColor() const { return arrowColor(item_.state); }
  QColor statusColor() const;
  SegmentBar& meter() const { return *meter_; }
  VemButton& cancelButton() const { return *cancel_; }
  VemButton& showButton() const { return *show_; }
  // Where the name is drawn, in row coordinates (its tooltip answers there).
  QRectF nameRect() const;
  // The whole name, as its tooltip shows it.
  QString nameToolTip() const;

  // The status line for `item` in `context`.
  static QString status(const FileItem& item, const Context& context);
  // Amber while waiting, sending or saving; green when done; grey when cancelled or failed.
  static QColor arrowColor(const FileItem::State& state);
  // The share of the bytes moved, 0..1; 0 for an empty file, never a division by zero.
  static double progress(const FileItem& item);

  static QFont arrowFont();   // "IBM Plex Mono" 13 medium
  static QFont nameFont();    // "Inter" 13 medium
  static QFont statusFont();  // "Inter" 11.5 regular

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Lines;
  Lines lines() const;
  void refresh();
  // The saved file, when it is still there; otherwise one log line and nothing opens.
  void showSavedFile();

  HostUi& host_;
  FileItem item_;
  Context context_;
  SegmentBar* meter_;  // children of this row through Qt
  VemButton* cancel_;
  VemButton* show_;
};

}  // namespace tessaranth::ui
