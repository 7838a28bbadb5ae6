/*
 * Places rows by arithmetic from two values: row_size_, shared by the rows, and the vertical
 * scroll bar, whose value is the number of the top row. row_at turns a viewport height into a row
 * number and visualRect turns a row back into pixels; hit testing, selecting and painting are
 * built on these two. fit_rows_on_screen asks the delegate for the sizes of the rows in view and
 * stores the result in row_size_, from which updateGeometries derives the scroll bars' ranges.
 * Overrides that must not start QListView's own layout of every row call QAbstractItemView
 * directly.
 */
#include "ui/window/message_list_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace pelworth {

namespace {

// Half of int's range leaves room for Qt to add a width or height without overflow: 200,000,000
// rows of 20 pixels are 4,000,000,000, which comes back as 1,073,741,823.
int clamped(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, INT_MIN / 2, INT_MAX / 2));
}

}  // namespace

int MessageListView::rows() const { return model() ? model()->rowCount(rootIndex()) : 0; }

int MessageListView::full_rows_on_screen() const {
    // A row cut off at the bottom does not count: 410 pixels of 20 pixel rows give 20. At least 1,
    // so that paging moves even in a viewport lower than one row.
    return std::max(1, viewport()->height() / row_size_.height());
}

// The result may lie before the first row or past the last; callers check or clamp it.
int MessageListView::row_at(int y) const {
    // Division truncates towards zero, so heights above the viewport need their own formula to
    // round down: with 20 pixel rows, -1 and -20 both give -1, and -21 gives -2.
    const int offset = y >= 0 ? y / row_size_.height() : (y + 1) / row_size_.height() - 1;
    return clamped(static_cast<qint64>(verticalScrollBar()->value()) + offset);
}

QRect MessageListView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.parent() != rootIndex()) return {};
    // Worked out in 64 bits, since rows times height can exceed an int before clamped cuts it
    // down.
    const qint64 rows_down = static_cast<qint64>(index.row()) - verticalScrollBar()->value();
    return QRect(-horizontalOffset(), clamped(rows_down * row_size_.height()),
                 std::max(row_size_.width(), viewport()->width()), row_size_.height());
}

QModelIndex MessageListView::indexAt(const QPoint& point) const {
    const int row = row_at(point.y());
    if (row < 0 || row >= rows()) return {};
    // The x position plays no part: a point right of a row's text still hits the row.
    return model()->index(row, modelColumn(), rootIndex());
}

void MessageListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid()) return;
    const int row = index.row();
    const int visible = full_rows_on_screen();
    int top = verticalScrollBar()->value();
    switch (hint) {
        case PositionAtTop:
            top = row;
            break;
        case PositionAtBottom:
            top = row - visible + 1;
            break;
        case PositionAtCenter:
            top = row - visible / 2;
            break;
        // Moves by the least that shows the row whole: with top 10 and 20 rows visible, row 30
        // makes top 11, and rows 10 to 29 move nothing.
        case EnsureVisible:
            if (row < top)
                top = row;
            else if (row >= top + visible)
                top = row - visible + 1;
            break;
    }
    // top may be negative or past the end here, as for row 5 at the bottom of 20 visible rows
    // (-14); the bar cuts it to its range.
    verticalScrollBar()->setValue(top);
}

void MessageListView::doItemsLayout() {
    // The width otherwise only grows, so an emptied list is where it starts afresh.
    if (rows() == 0) row_size_.setWidth(1);
    // Measured first, because the base call sets the scroll bars from row_size_.
    fit_rows_on_screen();
    QAbstractItemView::doItemsLayout();
}

void MessageListView::fit_rows_on_screen() {
    const int count = rows();
    if (count == 0) return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The range comes from the height of the previous fit; the clamps keep it inside the model
    // when rows have gone since.
    const int first = std::clamp(row_at(0), 0, count - 1);
    const int last = std::clamp(row_at(viewport()->height()), 0, count - 1);
    // Starting at 1 keeps the height above zero, as the divisions by it elsewhere require.
    int height = 1;
    int width = row_size_.width();
    for (int row = first; row <= last; ++row) {
        const QSize size =
            itemDelegate()->sizeHint(option, model()->index(row, modelColumn(), rootIndex()));
        height = std::max(height, size.height());
        width = std::max(width, size.width());
    }
    const bool wider = width > row_size_.width();
    row_size_ = QSize(width, height);
    // row_size_ is stored before this call, which computes the horizontal range from it.
    if (wider) updateGeometries();
}

int MessageListView::horizontalOffset() const { return horizontalScrollBar()->value(); }

int MessageListView::verticalOffset() const {
    return clamped(static_cast<qint64>(verticalScrollBar()->value()) * row_size_.height());
}

QModelIndex MessageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int count = rows();
    if (count == 0) return {};
    const QModelIndex current = currentIndex();
    const int page = full_rows_on_screen();
    // Without a current row the count starts at -1, so that down leads to row 0; up leads there
    // too, through the max below.
    int row = current.isValid() ? current.row() : -1;
    switch (action) {
        case MoveUp:
        case MovePrevious:
            row = std::max(row, 1) - 1;
            break;
        case MoveDown:
        case MoveNext:
            ++row;
            break;
        case MovePageUp:
            row -= page;
            break;
        case MovePageDown:
            row += page;
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = count - 1;
            break;
        case MoveLeft:
        case MoveRight:
            return current;
    }
    return model()->index(std::clamp(row, 0, count - 1), modelColumn(), rootIndex());
}

void MessageListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    // A drag up or to the left may give a rectangle of negative size, whose top lies below its
    // bottom.
    const QRect area = rect.normalized();
    const int first = std::max(0, row_at(area.top()));
    const int last = std::min(rows() - 1, row_at(area.bottom()));
    QItemSelection selection;
    if (first <= last)
        selection.select(model()->index(first, modelColumn(), rootIndex()),
                         model()->index(last, modelColumn(), rootIndex()));
    // Passed on even when no row was in the area; the flags then decide what becomes of the rows
    // already selected.
    selectionModel()->select(selection, flags);
}

// Once a row is selected only "Live Status" returns the list to none: Ctrl and Shift, which would
// deselect the row under a single selection, select it as a plain click does.
QItemSelectionModel::SelectionFlags MessageListView::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    const QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    if (!flags.testAnyFlags(QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        return flags;
    // Where there is no row, ClearAndSelect would leave the list with nothing selected, so the
    // selection is left as it is.
    return index.isValid() ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                           : QItemSelectionModel::NoUpdate;
}

QRegion MessageListView::visualRegionForSelection(const QItemSelection& selection) const {
    const int first_shown = row_at(0);
    const int last_shown = row_at(viewport()->height());
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (range.parent() != rootIndex()) continue;
        // Cut to the rows in view, so that a range of a million rows still costs one rectangle.
        const int top = std::max(range.top(), first_shown);
        const int bottom = std::min(range.bottom(), last_shown);
        if (top > bottom) continue;
        const QRect first = visualRect(model()->index(top, modelColumn(), rootIndex()));
        // The first row's rectangle is stretched over the rest: rows 5 to 7 at 20 pixels make 20 +
        // 40 = 60.
        region += first.adjusted(0, 0, 0, (bottom - top) * row_size_.height());
    }
    return region;
}

void MessageListView::updateGeometries() {
    const QSize shown = viewport()->size();
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setPageStep(full_rows_on_screen());
    // The last value puts the last row at the bottom: 100 rows with 20 on screen give 0 to 80.
    verticalScrollBar()->setRange(0, std::max(0, rows() - full_rows_on_screen()));
    horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    horizontalScrollBar()->setPageStep(shown.width());
    horizontalScrollBar()->setRange(0, std::max(0, row_size_.width() - shown.width()));
    QAbstractItemView::updateGeometries();
}

void MessageListView::paintEvent(QPaintEvent* event) {
    const int count = rows();
    if (count == 0) return;
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const QStyle::State state = option.state;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const int first = std::max(0, row_at(event->rect().top()));
    const int last = std::min(count - 1, row_at(event->rect().bottom()));
    // Texts that were just read may need larger rows, so the size is fitted again before
    // visualRect places any of them.
    if (prepare_rows_ && prepare_rows_(first, last)) fit_rows_on_screen();
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
        option.rect = visualRect(index);
        // One option serves all rows, so the state is reset, or the selection and focus marks of
        // one row would carry over to the next.
        option.state = state;
        if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
        if (focus && index == current) option.state |= QStyle::State_HasFocus;
        if (state & QStyle::State_Enabled)
            option.palette.setCurrentColorGroup((model()->flags(index) & Qt::ItemIsEnabled)
                                                    ? QPalette::Normal
                                                    : QPalette::Disabled);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

// dy counts rows, as the vertical bar does, while dx is in pixels. A move of a whole screen or
// more leaves no painted row to shift, so everything is repainted.
void MessageListView::scrollContentsBy(int dx, int dy) {
    fit_rows_on_screen();
    if (std::abs(dy) < full_rows_on_screen())
        viewport()->scroll(dx, dy * row_size_.height());
    else
        viewport()->update();
}

void MessageListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    // Delayed, so that a burst of insertions ends in one layout.
    scheduleDelayedItemsLayout();
}

// Rows come in from their reader after they were first laid out: one wider than those before
// widens the rows.
void MessageListView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                  const QList<int>& roles) {
    // Fitted before the base call, so that the area it repaints is worked out from the new size.
    fit_rows_on_screen();
    QAbstractItemView::dataChanged(top_left, bottom_right, roles);
}

void MessageListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    // The rows are still in the model at this point; the delayed layout runs once they are gone.
    scheduleDelayedItemsLayout();
}

}  // namespace pelworth
