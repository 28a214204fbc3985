#pragma once

#include <QString>
#include <QWidget>

namespace tessaranth::ui {

// The numbered heading above a panel: the index in amber and the title in Vem::ink2(), both in the
// mono caption style at 10.5 and in capitals, 10 apart, then a hairline rule over the rest of the
// width. No margin of its own. GUI thread.
class SectionHead : public QWidget {
 public:
  static constexpr qreal kTextSize = 10.5;
  static constexpr qreal kSpacing = 10;

  SectionHead(const QString& index, const QString& title, QWidget* parent = nullptr);

  // The panel's number as the caller formats it ("01").
  void setIndex(const QString& index);
  QString index() const { return index_; }
  void setTitle(const QString& title);
  QString title() const { return title_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void changed();

  QString index_;
  QString title_;
};

}  // namespace tessaranth::ui
