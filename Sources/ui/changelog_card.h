#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "host/changelog_entry.h"

class QLabel;

namespace tessaranth::ui {

class Legend;

// One release in the release notes: the version in the display face, the title and date, the
// tags of the devices that run this build ("This computer", "Your phone"), the notice paragraphs
// and the "New", "Improved" and "Fixed" groups, on a glass card with radius 16. The newest card
// (the first of the list) has its version in amber with a glow and amber corner ticks. Texts are
// plain and wrap; the card takes the width it is given. GUI thread.
class ChangelogCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 16;
  static constexpr int kPadding = 18;
  static constexpr int kSpacing = 12;
  static constexpr qreal kTickLength = 10;
  static constexpr qreal kTickInset = 6;
  static constexpr qreal kTickWidth = 1.2;
  static constexpr qreal kVersionSize = 30;

  ChangelogCard(const ChangelogEntry& entry, bool newest, std::int64_t computerBuild,
                std::optional<std::int64_t> phoneBuild, QWidget* parent = nullptr);

  // The date as the card shows it: "yyyy-MM-dd" read in the POSIX locale and written
  // "d MMM yyyy" in `locale` (an ICU locale name; empty: the user's); a date that does not read
  // that way (the empty one included) as it is written.
  static QString displayDate(const std::string& date, const std::string& locale = {});

  bool isNewest() const { return newest_; }
  // The corner ticks' colour: amber at 0.5 on the newest card, fully transparent on the others.
  QColor tickColor() const;
  QLabel& version() const { return *version_; }
  QLabel& title() const { return *title_; }
  Legend& date() const { return *date_; }
  // The tags' labels, top to bottom, and the groups' names, in order.
  std::vector<QString> tags() const { return tags_; }
  std::vector<QString> groups() const { return groups_; }
  // Every text of the notices and the groups' items, in order.
  std::vector<QLabel*> paragraphs() const { return paragraphs_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* headline(const ChangelogEntry& entry, std::int64_t computerBuild,
                    std::optional<std::int64_t> phoneBuild);
  QWidget* group(const QString& name, const std::vector<std::string>& items, const QColor& color);

  bool newest_;
  QLabel* version_;  // children of this card through Qt
  QLabel* title_;
  Legend* date_;
  std::vector<QString> tags_;
  std::vector<QString> groups_;
  std::vector<QLabel*> paragraphs_;
};

}  // namespace tessaranth::ui
