/*
 * Places the leading and trailing bars at the two ends of one row, both made by item() and both
 * sharing ownership of the same session.
 */
#include "viewerwindow/viewer_bar_row.h"

#include <QHBoxLayout>
#include <utility>

#include "viewer/viewer_session.h"
#include "viewerwindow/viewer_bar_leading.h"

namespace tessaranth::ui {

QWidget* ViewerBarRow::item(std::string_view identifier, std::shared_ptr<ViewerSession> session,
                            ViewerBarTrailing::Actions actions, QWidget* parent) {
  if (identifier == kLeadingItem) return new ViewerBarLeading(std::move(session), parent);
  return new ViewerBarTrailing(std::move(session), std::move(actions), parent);
}

// leading_ is declared first, so it gets its copy of session before the trailing bar's call moves
// it away; swapping the members would give the leading bar a null session. The casts rely on the
// type item() returns for each identifier.
ViewerBarRow::ViewerBarRow(std::shared_ptr<ViewerSession> session,
                           ViewerBarTrailing::Actions actions, QWidget* parent)
    : QWidget(parent),
      leading_(static_cast<ViewerBarLeading*>(item(kLeadingItem, session, {}, this))),
      trailing_(static_cast<ViewerBarTrailing*>(
          item(kTrailingItem, std::move(session), std::move(actions), this))) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSideMargin, kVerticalMargin, kSideMargin, kVerticalMargin);
  row->setSpacing(0);
  row->addWidget(leading_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(trailing_, 0, Qt::AlignVCenter);
}

}  // namespace tessaranth::ui
