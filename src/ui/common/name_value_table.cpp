/*
 * Shows name and value rows in a table widget and converts them to and from NameValueRow. One
 * Masking object inside the table holds the column numbers and the secrecy rules; the delegate
 * consults it for drawing and editing, the cells for screen readers and the table for its copy
 * key. The real text stays in the cells throughout, so reading the rows returns unmasked values.
 * The constructor must fill in the Masking before rows are added, because every part works from a
 * reference to it.
 */
#include "ui/common/name_value_table.h"

#include <QBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyledItemDelegate>

#include "ui/common/accessible_name.h"

namespace pelworth {

namespace {

// One dot for each UTF-16 unit, so the length of the value stays visible.
QString dots(const QString& text) { return QString(text.size(), QChar(0x2022)); }

// A cell that was never filled has no item and reads as empty text.
QString cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item == nullptr ? QString() : item->text();
}

// The rules of one table, shared by its cells, its delegate and its copy key.
struct Masking {
    int name_column = 0;
    int value_column = 1;
    NameValueTable::MaskRule masked;
    NameValueTable::MaskRule masked_while_edited;

    // Looks up the name in the same row and asks the rule anew on each call, so the answer follows
    // edits to either cell. Without a rule nothing is masked.
    bool masks(const QModelIndex& index) const {
        return masked && index.column() == value_column &&
               masked(index.siblingAtColumn(name_column).data().toString(),
                      index.data().toString());
    }
};

class MaskedValues : public QStyledItemDelegate {
  public:
    MaskedValues(QObject* parent, const Masking& masking)
        : QStyledItemDelegate(parent), masking_(masking) {}

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Changes only the text about to be drawn; the model keeps the value.
        if (masking_.masks(index)) option->text = dots(option->text);
    }
    // A secret typed into an empty value is masked from its first character.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Null when the editor is not a line edit, which is then left as it is.
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (line != nullptr && masking_.masked_while_edited &&
            index.column() == masking_.value_column &&
            masking_.masked_while_edited(
                index.siblingAtColumn(masking_.name_column).data().toString(),
                index.data().toString()))
            line->setEchoMode(QLineEdit::Password);
        return editor;
    }

  private:
    const Masking& masking_;
};

// A cell that a screen reader reads as it is drawn: a masked value as its dots, as a password
// entry does, so that no process on the accessibility bus reads the secret.
class Cell : public QTableWidgetItem {
  public:
    Cell(const QString& text, const Masking& masking) : QTableWidgetItem(text), masking_(masking) {}

    QVariant data(int role) const override {
        // An item outside a table, such as the prototype, has no row whose name could be looked
        // up.
        if (role == Qt::AccessibleTextRole && tableWidget() != nullptr &&
            masking_.masks(tableWidget()->model()->index(row(), column())))
            return dots(text());
        // Other roles get the real text, which the rule itself and rows() depend on.
        return QTableWidgetItem::data(role);
    }
    // The table clones its prototype when the user fills an empty cell; without this override the
    // clone would be a plain item that reads its value aloud.
    QTableWidgetItem* clone() const override { return new Cell(text(), masking_); }

  private:
    const Masking& masking_;
};

// Copy takes a cell's text as it is; a masked one is not copied.
class Table : public QTableWidget {
  public:
    Table(int columns, QWidget* parent) : QTableWidget(0, columns, parent) {}
    Masking masking;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy) && masking.masks(currentIndex())) {
            // Accepted so that the key press does not travel on to a parent widget.
            event->accept();
            return;
        }
        QTableWidget::keyPressEvent(event);
    }
};

}  // namespace

NameValueTable::NameValueTable(QWidget* parent, Settings settings, Buttons buttons)
    : QWidget(parent), settings_(std::move(settings)) {
    const int name_column = settings_.switchable ? 1 : 0;
    // With the switch the columns are On 0, Name 1 and Value 2, three in all; without it they are
    // Name 0 and Value 1.
    auto* own = new Table(value_column() + 1, this);
    own->masking = {name_column, value_column(), settings_.masked, settings_.masked_while_edited};
    table = named(own, settings_.table_name);
    table->setHorizontalHeaderLabels(settings_.switchable ? QStringList{"On", "Name", "Value"}
                                                          : QStringList{"Name", "Value"});
    if (settings_.switchable)
        table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    // Rows of one line each, so that the default window shows several.
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    // The view does not take ownership of a delegate, so the table is made its parent.
    table->setItemDelegate(new MaskedValues(table, own->masking));
    // Cells the user fills in are made from this one.
    table->setItemPrototype(new Cell(QString(), own->masking));
    add = named(new QPushButton("Add " + settings_.noun, this), "Add " + settings_.noun);
    remove = named(new QPushButton("Remove " + settings_.noun, this), "Remove " + settings_.noun);
    connect(add, &QPushButton::clicked, this, [this] { add_row({}); });
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = table->currentRow();
        // With no current row the last one goes; in an empty table that is row -1, which Qt
        // ignores.
        table->removeRow(row >= 0 ? row : table->rowCount() - 1);
    });

    auto* layout = new QBoxLayout(
        buttons == Buttons::beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_box_ = new QBoxLayout(buttons == Buttons::beside ? QBoxLayout::TopToBottom
                                                            : QBoxLayout::LeftToRight);
    button_box_->addWidget(add);
    button_box_->addWidget(remove);
    // The stretch stays last and keeps the buttons together at the start; add_to_buttons relies on
    // it.
    button_box_->addStretch(1);
    layout->addWidget(table, 1);
    layout->addLayout(button_box_);
}

void NameValueTable::add_to_buttons(QWidget* widget) {
    // Inserts before the closing stretch: with two buttons and the stretch the count is 3, so the
    // widget goes in at index 2.
    button_box_->insertWidget(button_box_->count() - 1, widget);
}

std::vector<NameValueRow> NameValueTable::rows() const {
    std::vector<NameValueRow> out;
    const int name_column = value_column() - 1;
    for (int row = 0; row < table->rowCount(); ++row) {
        // Null both in a table without switches and for a row without a switch item; either way
        // the row counts as enabled.
        const QTableWidgetItem* on = settings_.switchable ? table->item(row, 0) : nullptr;
        out.push_back({cell(table, row, name_column).toStdString(),
                       cell(table, row, value_column()).toStdString(),
                       on == nullptr || on->checkState() == Qt::Checked});
    }
    return out;
}

void NameValueTable::add_row(const NameValueRow& row) {
    const int at = table->rowCount();
    table->insertRow(at);
    // Holds because the constructor always creates a Table, so the public pointer must not be set
    // to another kind of widget.
    const auto* own = static_cast<const Table*>(table);
    if (settings_.switchable) {
        auto* on = new QTableWidgetItem;
        // Leaves out the editable flag, so the cell can be ticked but not typed into.
        on->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        on->setCheckState(row.enabled ? Qt::Checked : Qt::Unchecked);
        table->setItem(at, 0, on);
    }
    table->setItem(at, value_column() - 1,
                   new Cell(QString::fromStdString(row.name), own->masking));
    table->setItem(at, value_column(), new Cell(QString::fromStdString(row.value), own->masking));
}

void NameValueTable::show_rows(const std::vector<NameValueRow>& rows) {
    // Deletes the old rows with their items but keeps the columns and header labels.
    table->setRowCount(0);
    for (const NameValueRow& row : rows) add_row(row);
}

}  // namespace pelworth
