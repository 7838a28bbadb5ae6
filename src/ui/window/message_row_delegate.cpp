#include "ui/window/message_row_delegate.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>

namespace pelworth {

namespace {

// Rows up to this many characters cost Qt's delegate little.
constexpr qsizetype LONG_ROW_CHARS = 1024;
// Room on each side of the text, as the style leaves it.
constexpr int TEXT_MARGIN = 3;

QString long_text(const QModelIndex& index) {
    QString text = index.data(Qt::DisplayRole).toString();
    return text.size() > LONG_ROW_CHARS ? text : QString();
}

}  // namespace

QSize MessageRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const QString text = long_text(index);
    if (text.isEmpty()) return QStyledItemDelegate::sizeHint(option, index);
    // As high as a short row, as wide as the text's length in fixed-pitch characters.
    QStyleOptionViewItem one_character = option;
    one_character.features |= QStyleOptionViewItem::HasDisplay;
    one_character.text = QStringLiteral("0");
    const QWidget* widget = option.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const QSize short_row =
        style->sizeFromContents(QStyle::CT_ItemViewItem, &one_character, QSize(), widget);
    const qsizetype width =
        text.size() * one_character.fontMetrics.horizontalAdvance(QLatin1Char('0')) +
        2 * TEXT_MARGIN;
    return {static_cast<int>(std::min<qsizetype>(width, QWIDGETSIZE_MAX)), short_row.height()};
}

void MessageRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const QString text = long_text(index);
    if (text.isEmpty()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The row's background and selection without its text: Qt's own preparation of the option
    // would go through the whole text.
    const QWidget* widget = option.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    // Only the characters inside the part of the row being painted.
    const int advance = option.fontMetrics.horizontalAdvance(QLatin1Char('0'));
    const int text_left = option.rect.left() + TEXT_MARGIN;
    // The device is the view's viewport: what lies beyond its edges is never seen.
    QRect painted =
        option.rect & QRect(0, 0, painter->device()->width(), painter->device()->height());
    if (painter->hasClipping()) painted &= painter->clipBoundingRect().toAlignedRect();
    const qsizetype first =
        std::clamp<qsizetype>((painted.left() - text_left) / advance - 1, 0, text.size());
    const qsizetype count = std::min<qsizetype>(painted.width() / advance + 3, text.size() - first);
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Normal,
                                         selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QRect(text_left + static_cast<int>(first) * advance, option.rect.top(),
                            static_cast<int>(count) * advance + advance, option.rect.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      text.mid(first, count));
    painter->restore();
}

}  // namespace pelworth
