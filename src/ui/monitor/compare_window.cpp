/*
 * Shows a list of member changes as a read-only table, one row per change. Each call to
 * show_changes() rebuilds the rows from nothing, with the kind of change giving both the word in
 * the second column and the colour of the whole row.
 */
#include "ui/monitor/compare_window.h"

#include <QHeaderView>
#include <QVBoxLayout>

#include "ui/common/accessible_name.h"

namespace pelworth {

namespace {

// The values are column numbers, so their order must match the header labels and the column count
// set in the constructor.
enum Column { MEMBER, CHANGE, PREVIOUS, THIS_ONE };

const char* change_text(MemberChange::Kind kind) {
    switch (kind) {
        case MemberChange::Kind::changed:
            return "changed";
        case MemberChange::Kind::added:
            return "added";
        case MemberChange::Kind::removed:
            return "removed";
        // An unchanged member gets an empty word, yet still has its row.
        case MemberChange::Kind::same:
            break;
    }
    return "";
}

// For an unchanged member the colour is a default QColor, which is invalid; show_changes() tests
// for that and keeps the table's own background.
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

// A side without the member gives an empty cell rather than no item, so colouring a row finds an
// item in each column. The flags leave out editing.
QTableWidgetItem* cell(const std::optional<std::string>& text) {
    auto* item = new QTableWidgetItem(text ? QString::fromStdString(*text) : QString());
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

CompareWindow::CompareWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Compare With Previous");
    setAccessibleName("Compare With Previous");
    auto* layout = new QVBoxLayout(this);
    table = named(new QTableWidget(0, 4, this), "Comparison");
    table->setHorizontalHeaderLabels({"Member", "Change", "Previous", "This message"});
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    layout->addWidget(table);
    resize(760, 420);
}

void CompareWindow::show_changes(const std::string& topic,
                                 const std::vector<MemberChange>& changes) {
    // Dropping the rows also deletes their items, so nothing of an earlier comparison stays.
    table->setRowCount(0);
    for (const MemberChange& change : changes) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, MEMBER, cell(change.member));
        table->setItem(row, CHANGE, cell(std::string(change_text(change.kind))));
        table->setItem(row, PREVIOUS, cell(change.before));
        table->setItem(row, THIS_ONE, cell(change.after));
        if (const QColor colour = change_colour(change.kind); colour.isValid())
            for (int column = 0; column < table->columnCount(); ++column)
                table->item(row, column)->setBackground(colour);
    }
    // Widths are measured once all rows are in; the last column stretches regardless.
    table->resizeColumnsToContents();
    setWindowTitle(QString::fromStdString("Compare With Previous: " + topic));
}

}  // namespace pelworth
