#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <vector>

#include "viewer/host_system.h"

class QHBoxLayout;
class QLabel;

namespace tessaranth::ui {

class ElidedLabel;
class Led;
class SystemMark;

// One computer in a list of the connect window: a light in a 12-wide slot, the name (cut with an
// ellipsis when the row is short, so that it never widens the window) with the system mark beside
// it, an optional detail line under the name that wraps, then the row's buttons at the trailing
// edge. Items 14 apart, margins 16 at the sides and 11 above and below, all centred vertically.
// Texts are plain. GUI thread.
class ComputerRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSideMargin = 16;
  static constexpr int kVerticalMargin = 11;
  static constexpr int kSpacing = 14;
  static constexpr int kLightSlotWidth = 12;
  static constexpr qreal kLightSize = 7;
  static constexpr int kNameMarkSpacing = 8;
  static constexpr int kTextSpacing = 2;

  ComputerRow(const QString& name, const HostSystem& system, QWidget* parent = nullptr);

  void setLight(const QColor& color, bool lit);
  QColor lightColor() const;
  bool isLit() const;
  // An empty detail shows no second line.
  void setDetail(const QString& detail);
  QString detail() const;
  // Appends a button (or any widget) at the trailing edge; the row owns it.
  void addTrailing(QWidget* widget);

  QString name() const;
  ElidedLabel& nameLabel() const { return *name_; }
  SystemMark& mark() const { return *mark_; }
  const std::vector<QWidget*>& trailing() const { return trailing_; }

  static QFont nameFont();    // "Inter" 13.5 medium
  static QFont detailFont();  // "Inter" 11.5 regular

 private:
  Led* light_;
  ElidedLabel* name_;
  SystemMark* mark_;
  QLabel* detail_;
  QHBoxLayout* layout_;
  std::vector<QWidget*> trailing_;
};

}  // namespace tessaranth::ui
