/*
 * Puts plot entries into the status area's context menu and opens the plot windows. The shown
 * message is read from the store again and matched with the line under the pointer, and choosing a
 * number found there opens a plot for its topic and member. The plots are kept in a list through
 * which the periodic refresh passes them new arrivals.
 */
#include <QMenu>
#include <QTextBlock>

#include "core/error.h"
#include "core/monitor/status_text.h"
#include "ui/ui_controller.h"

namespace pelworth {

namespace {

// A line that shows an object of many numbers offers the first of them.
constexpr std::size_t MOST_PLOT_ENTRIES = 12;

}  // namespace

void UIController::show_status_menu(const QPoint& position) {
    QPlainTextEdit* area = view_->status_list_text;
    std::unique_ptr<QMenu> menu(area->createStandardContextMenu(position));
    // Inserting each plot before this same action keeps the plots in their order above the
    // standard entries. For an empty menu it is null, and Qt then appends.
    QAction* first_standard = menu->actions().value(0);
    std::vector<MemberPath> members;
    std::string topic;
    if (shown_message_) {
        try {
            const ReceivedMessage message = intake_.store().read(*shown_message_);
            topic = message.topic;
            const QString line = area->cursorForPosition(position).block().text();
            members = plottable_on_line(parse_document(message.payload), line.toStdString(),
                                        MOST_PLOT_ENTRIES);
        } catch (const Error&) {
            // A message that cannot be read back or parsed offers no plot.
        }
    }
    for (const MemberPath& member : members) {
        auto* plot = new QAction(
            QString::fromStdString("Plot " + member_name(member) + " of " + topic), menu.get());
        connect(plot, &QAction::triggered, this,
                [this, topic, member] { open_plot(topic, member); });
        menu->insertAction(first_standard, plot);
    }
    if (!members.empty()) menu->insertSeparator(first_standard);
    menu->exec(area->viewport()->mapToGlobal(position));
}

PlotWindow* UIController::open_plot(const std::string& topic, const MemberPath& member) {
    auto* plot = new PlotWindow(intake_.store(), topic, member, view_.get());
    // Closing the window deletes it, so plots_ holds guarded pointers that turn null.
    plot->setAttribute(Qt::WA_DeleteOnClose);
    plots_.emplace_back(plot);
    plot->show();
    return plot;
}

}  // namespace pelworth
