#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/changelog_entry.h"
#include "host/host_state.h"

class QLabel;
class QScrollArea;

namespace tessaranth::ui {

class ChangelogCard;
class VemButton;

// The release notes: a window-modal 560 × 640 dialog over its parent (X11 has no sheets) with the
// heading "CHANGELOG", a "Done" button that Return and Escape also press, and one card per
// release, newest first, in a list that scrolls inside the dialog and fades out over its top 8
// points. The dialog never grows past the screen it opens on. It holds no state of its own: a new
// list replaces every card. "Done", Return and Escape close it, after which `onClose` runs.
// GUI thread.
class ChangelogView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 560;
  static constexpr int kHeight = 640;
  static constexpr int kMargin = 24;
  static constexpr int kSpacing = 16;
  static constexpr int kFade = 8;

  ChangelogView(std::vector<ChangelogEntry> entries, std::int64_t computerBuild,
                std::optional<std::int64_t> phoneBuild, std::function<void()> onClose,
                QWidget* parent = nullptr, bool snapshot = false);

  // The build the linked phone runs: a linked phone that reports its build; none otherwise (a
  // viewing computer runs no phone app).
  static std::optional<std::int64_t> phoneBuild(const std::optional<HostLink>& link);
  // The dialog's size: 560 × 640 within `available`.
  static QSize sizeWithin(const QSize& available);

  void setEntries(std::vector<ChangelogEntry> entries, std::int64_t computerBuild,
                  std::optional<std::int64_t> phoneBuild);

  VemButton& doneButton() const { return *done_; }
  // The cards in order; empty when there is nothing to show (the empty text shows instead).
  std::vector<ChangelogCard*> cards() const { return cards_; }
  QLabel& emptyText() const { return *empty_; }
  QScrollArea& scrollArea() const { return *scroll_; }
  // The area that holds the cards off screen; null in the live dialog.
  QWidget* staticArea() const { return static_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  VemButton* done_;  // children of this dialog through Qt
  QLabel* empty_;
  QScrollArea* scroll_;
  QWidget* static_ = nullptr;
  QWidget* list_ = nullptr;
  std::vector<ChangelogCard*> cards_;
};

}  // namespace tessaranth::ui
