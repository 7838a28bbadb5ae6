#pragma once

#include <QListView>
#include <functional>

namespace pelworth {

// A QListView whose rows all have one height: where a row is follows from its
// number, so inserting, scrolling and selecting cost what the rows on screen cost, at ten rows
// or at ten million. QListView itself keeps a position per row and lays all of them out again
// whenever rows are inserted. Being a QListView, it keeps its accessibility interface. The
// vertical scroll bar counts rows, as QListView's does by default, so that no pixel position needs
// more than an int at any row count.
class MessageListView : public QListView {
  public:
    using QListView::QListView;

    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    // Called with the first and last row about to be painted, so that their texts can be read
    // before the painting asks for them; says whether any was.
    void set_row_preparer(std::function<bool(int first, int last)> prepare) {
        prepare_rows_ = std::move(prepare);
    }

  protected:
    int horizontalOffset() const override;
    int verticalOffset() const override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

  private:
    int rows() const;
    int full_rows_on_screen() const;
    int row_at(int y) const;
    // Rows are as high as the rows on screen, and as wide as the widest row shown so far, so
    // that the horizontal scroll bar reaches every row that was seen.
    void fit_rows_on_screen();
    QSize row_size_ = QSize(1, 1);
    std::function<bool(int first, int last)> prepare_rows_;
};

}  // namespace pelworth
