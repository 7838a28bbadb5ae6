#pragma once

#include <QStyledItemDelegate>

namespace pelworth {

// Draws the message list's rows. A row holds its topic whole, and a topic may be 65,535
// characters long: Qt's own delegate lays out the whole text to measure and to draw it, which holds
// the window for tens of milliseconds a row. Rows are in a fixed-pitch font, so a long row is
// measured by its length and only the part of it that the view shows is drawn. Short rows are
// left to Qt.
class MessageRowDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace pelworth
