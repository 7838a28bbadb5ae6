/*
 * Adds a row action to the monitor that compares a message with the one before it on its topic and
 * lists the member changes in a separate window. Both payloads are read and parsed before the
 * window is touched, so a failure goes to the status line and leaves an open comparison as it was.
 * The window is made on first use, filled afresh while it stays open and deleted when closed.
 */
#include "ui/compare_controller.h"

#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "core/error.h"
#include "core/monitor/member_changes.h"
#include "ui/accessible_name.h"

namespace pelworth {

namespace {

// The order has to match the header labels and the column count given when the table is built.
enum Column { MEMBER, CHANGE, PREVIOUS, THIS_ONE };

const char* change_text(MemberChange::Kind kind) {
    switch (kind) {
        case MemberChange::Kind::changed:
            return "changed";
        case MemberChange::Kind::added:
            return "added";
        case MemberChange::Kind::removed:
            return "removed";
        case MemberChange::Kind::same:
            break;
    }
    return "";
}

// An unchanged member gets an invalid colour, which tells the caller to leave the row's background
// alone.
QColor change_colour(MemberChange::Kind kind) {
    switch (kind) {
        case MemberChange::Kind::changed:
            return QColor(255, 243, 176);
        case MemberChange::Kind::added:
            return QColor(200, 240, 200);
        case MemberChange::Kind::removed:
            return QColor(250, 205, 205);
        case MemberChange::Kind::same:
            break;
    }
    return {};
}

// A missing value and an empty one both show as blank. The flags leave out editing, so the cells
// are read only.
QTableWidgetItem* cell(const std::optional<std::string>& text) {
    auto* item = new QTableWidgetItem(text ? QString::fromStdString(*text) : QString());
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

CompareController::CompareController(UIView& view, MonitorController& monitor,
                                     StatusLine& status_line)
    : view_(view), monitor_(monitor), status_line_(status_line) {
    monitor_.add_row_action("Compare With Previous",
                            [this](std::size_t message) { compare(message); });
}

void CompareController::compare(std::size_t message) {
    const MessageStore& store = monitor_.store();
    std::vector<MemberChange> changes;
    ReceivedMessage later;
    ReceivedMessage earlier;
    try {
        later = store.read(message);
        const std::optional<std::size_t> previous = store.previous_on_topic(message);
        // The first message on a topic has nothing to be compared with, which is reported without
        // error severity.
        if (!previous) {
            status_line_.show(QString::fromStdString("No earlier message on " + later.topic));
            return;
        }
        earlier = store.read(*previous);
        changes = member_changes(parse_document(earlier.payload), parse_document(later.payload));
    } catch (const Error& e) {
        status_line_.show(e.what(), Severity::error);
        return;
    }
    // Closing deletes the window and the table inside it, so window_ has to read as null by the
    // next request, and table_ is usable only while window_ is.
    if (!window_) {
        window_ = new QWidget(&view_, Qt::Window);
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->setWindowTitle("Compare With Previous");
        window_->setAccessibleName("Compare With Previous");
        auto* layout = new QVBoxLayout(window_);
        table_ = named(new QTableWidget(0, 4, window_), "Comparison");
        table_->setHorizontalHeaderLabels({"Member", "Change", "Previous", "This message"});
        table_->horizontalHeader()->setStretchLastSection(true);
        table_->verticalHeader()->hide();
        layout->addWidget(table_);
        window_->resize(760, 420);
    }
    // Removes the rows of the previous comparison with their items; the headers stay.
    table_->setRowCount(0);
    for (const MemberChange& change : changes) {
        const int row = table_->rowCount();
        table_->insertRow(row);
        table_->setItem(row, MEMBER, cell(change.member));
        table_->setItem(row, CHANGE, cell(std::string(change_text(change.kind))));
        table_->setItem(row, PREVIOUS, cell(change.before));
        table_->setItem(row, THIS_ONE, cell(change.after));
        // All four cells are set by now, which the loop needs: item() returns null for a cell that
        // has no item.
        if (const QColor colour = change_colour(change.kind); colour.isValid())
            for (int column = 0; column < table_->columnCount(); ++column)
                table_->item(row, column)->setBackground(colour);
    }
    table_->resizeColumnsToContents();
    window_->setWindowTitle(QString::fromStdString("Compare With Previous: " + later.topic));
    window_->show();
    window_->raise();
}

}  // namespace pelworth
