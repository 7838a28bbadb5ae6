/*
 * Builds the tabs in which a request's headers and authentication are edited and its response
 * headers and history are shown, and converts between those widgets and plain HeaderRow and
 * Authentication values. The constructor runs the build methods, which store the widget pointers
 * that the reading and showing methods use afterwards. A secret header value stays in its table
 * item as typed; it is masked only where it would leave the table, when drawn, edited, read out or
 * copied. header_rows() therefore still returns the real text.
 */
#include "ui/request_panel.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "ui/accessible_name.h"
#include "ui/result_label.h"

namespace pelworth {

namespace {

// These are the table's column indexes, so their order has to match the three labels set in
// build_headers_tab().
enum Column { ON, NAME, VALUE };

// Values of headers that carry secrets are shown and edited masked, unless they are only
// ${NAME} references, which show where the secret comes from and are no secret themselves.
bool masked_value(const QString& name, const QString& value) {
    const std::string text = value.toStdString();
    return is_secret_header(name.toStdString(), text) && !only_references(text);
}

// One bullet per UTF-16 unit: "abc" gives three, an empty value gives none, and a character made
// of a surrogate pair gives two.
QString dots(const QString& text) { return QString(text.size(), QChar(0x2022)); }

class MaskedValues : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Static, so that HeaderTable can ask without holding the delegate. An invalid index, as when
    // no cell is current, has column -1 and so counts as not masked.
    static bool masked(const QModelIndex& index) {
        return index.column() == VALUE &&
               masked_value(index.siblingAtColumn(NAME).data().toString(), index.data().toString());
    }

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The base class fills option->text from the model, so the dots have to be put in after it
        // or they would be overwritten. Only the drawn text changes, not the item's.
        QStyledItemDelegate::initStyleOption(option, index);
        if (masked(index)) option->text = dots(option->text);
    }
    // By the name alone: a secret typed into an empty value is masked from its first character.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // The base class picks the editor. The echo mode is set only if that turns out to be a
        // line edit in the value column; other editors are returned as they are.
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        const QString name = index.siblingAtColumn(NAME).data().toString();
        // only_references() is not asked here, unlike in masked(): under a secret header's name, a
        // value such as ${NAME} is drawn in plain text but edited as dots. The mode is chosen
        // once, when the editor opens.
        if (auto* line = qobject_cast<QLineEdit*>(editor);
            line != nullptr && index.column() == VALUE &&
            is_secret_header(name.toStdString(), index.data().toString().toStdString()))
            line->setEchoMode(QLineEdit::Password);
        return editor;
    }
};

// A cell that a screen reader reads as it is drawn: a masked value as its dots, as a password
// entry does, so that no process on the accessibility bus reads the secret.
class HeaderCell : public QTableWidgetItem {
  public:
    using QTableWidgetItem::QTableWidgetItem;

    // Only the accessible text is replaced. text() below comes back into this method with the
    // display role, which fails the first test and reaches the base class, so there is no endless
    // recursion.
    QVariant data(int role) const override {
        if (role == Qt::AccessibleTextRole && column() == VALUE && tableWidget() != nullptr) {
            // A name cell that was never filled in has no item, and its name then counts as empty.
            const QTableWidgetItem* name = tableWidget()->item(row(), NAME);
            const QString value = text();
            if (masked_value(name != nullptr ? name->text() : QString(), value)) return dots(value);
        }
        return QTableWidgetItem::data(role);
    }
    // The table clones its prototype when the user fills in an empty cell. Without this override
    // the clone would be a plain QTableWidgetItem, and its accessible text would be the value
    // itself.
    QTableWidgetItem* clone() const override { return new HeaderCell(*this); }
};

// Copy takes a cell's text as it is; a masked one is not copied.
class HeaderTable : public QTableWidget {
  public:
    using QTableWidget::QTableWidget;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // The base class copies the current cell alone, so testing that one index is enough.
        // Accepting the event keeps it from going on to the parent widgets.
        if (event->matches(QKeySequence::Copy) && MaskedValues::masked(currentIndex())) {
            event->accept();
            return;
        }
        QTableWidget::keyPressEvent(event);
    }
};

// Cells that were never filled in have no item; they read as empty text, so callers need no null
// check.
QString cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item == nullptr ? QString() : item->text();
}

}  // namespace

RequestPanel::RequestPanel(QWidget* parent) : QTabWidget(parent) {
    setAccessibleName("Request Details");
    addTab(build_headers_tab(), "Headers");
    addTab(build_authentication_tab(), "Authentication");
    response_headers = named(new QPlainTextEdit(this), "Response Headers");
    response_headers->setReadOnly(true);
    response_headers->setLineWrapMode(QPlainTextEdit::NoWrap);
    addTab(response_headers, "Response Headers");
    addTab(build_history_tab(), "History");
}

QWidget* RequestPanel::build_headers_tab() {
    auto* tab = new QWidget(this);
    auto* layout = new QGridLayout(tab);
    headers = named(new HeaderTable(0, 3, tab), "Headers");
    headers->setHorizontalHeaderLabels({"On", "Name", "Value"});
    headers->horizontalHeader()->setSectionResizeMode(ON, QHeaderView::ResizeToContents);
    headers->horizontalHeader()->setStretchLastSection(true);
    headers->setColumnWidth(NAME, 130);
    // A view does not own its delegate; the table is passed as parent so that the delegate is
    // deleted with it.
    headers->setItemDelegate(new MaskedValues(headers));
    // Cells the user fills in are made from this one.
    headers->setItemPrototype(new HeaderCell);
    add_header = named(new QPushButton("Add Header", tab), "Add Header");
    remove_header = named(new QPushButton("Remove Header", tab), "Remove Header");
    connect(add_header, &QPushButton::clicked, this, [this] { add_header_row({}); });
    connect(remove_header, &QPushButton::clicked, this, [this] {
        // With no current cell the row is -1 and the last one goes instead: of 3 rows, row 2. In
        // an empty table that also comes to -1, which removeRow() ignores.
        const int row = headers->currentRow();
        headers->removeRow(row >= 0 ? row : headers->rowCount() - 1);
    });
    layout->addWidget(headers, 0, 0, 3, 1);
    follow_redirects = named(new QCheckBox("Follow Redirects", tab), "Follow Redirects");
    layout->addWidget(add_header, 0, 1);
    layout->addWidget(remove_header, 1, 1);
    layout->addWidget(follow_redirects, 2, 1);
    layout->setColumnStretch(0, 1);
    return tab;
}

QWidget* RequestPanel::build_authentication_tab() {
    auto* tab = new QWidget(this);
    auto* form = new QFormLayout(tab);
    authentication_kind = named(new QComboBox(tab), "Authentication");
    // The position in this list is cast to Authentication::Kind and back, so the order of the
    // entries must follow the enumerators' values.
    authentication_kind->addItems({"None", "Bearer token", "Basic"});
    token = named(new QLineEdit(tab), "Token");
    user = named(new QLineEdit(tab), "User");
    password = named(new QLineEdit(tab), "Password");
    for (QLineEdit* secret : {token, password}) {
        secret->setEchoMode(QLineEdit::Password);
        secret->setPlaceholderText("a secret, or ${NAME} to take it from the environment");
    }
    form->addRow("Kind:", authentication_kind);
    form->addRow("Token:", token);
    form->addRow("User:", user);
    form->addRow("Password:", password);
    connect(authentication_kind, &QComboBox::currentIndexChanged, this,
            [this] { show_authentication_fields(); });
    // The entries were added before the signal was connected, so the first choice has not yet set
    // which fields are enabled.
    show_authentication_fields();
    return tab;
}

QWidget* RequestPanel::build_history_tab() {
    auto* tab = new QWidget(this);
    auto* layout = new QGridLayout(tab);
    history = named(new QListWidget(tab), "Request History");
    history->setToolTip("Requests sent in this run, newest first; click one to load it");
    save_request = named(new QPushButton("Save Request…", tab), "Save Request…");
    open_requests = named(new QPushButton("Open Requests…", tab), "Open Requests…");
    layout->addWidget(history, 0, 0, 3, 1);
    history_note = result_label(tab, "History Note");
    history_note->setWordWrap(true);
    layout->addWidget(save_request, 0, 1);
    layout->addWidget(open_requests, 1, 1);
    layout->addWidget(history_note, 2, 1);
    layout->setColumnStretch(0, 1);
    return tab;
}

// Enables just the fields that the chosen kind uses. A disabled field keeps its text, so switching
// the kind and back loses nothing.
void RequestPanel::show_authentication_fields() {
    const auto kind = static_cast<Authentication::Kind>(authentication_kind->currentIndex());
    token->setEnabled(kind == Authentication::Kind::bearer);
    user->setEnabled(kind == Authentication::Kind::basic);
    password->setEnabled(kind == Authentication::Kind::basic);
}

// Returns the rows in table order, including those that are switched off or have an empty name.
// Names are trimmed, values are not, and a row without an On item counts as enabled.
std::vector<HeaderRow> RequestPanel::header_rows() const {
    std::vector<HeaderRow> rows;
    for (int row = 0; row < headers->rowCount(); ++row) {
        const QTableWidgetItem* on = headers->item(row, ON);
        rows.push_back({cell(headers, row, NAME).trimmed().toStdString(),
                        cell(headers, row, VALUE).toStdString(),
                        on == nullptr || on->checkState() == Qt::Checked});
    }
    return rows;
}

void RequestPanel::add_header_row(const HeaderRow& header) {
    // The count before the insertion is the new row's index: with 2 rows present, the new one is
    // row 2.
    const int row = headers->rowCount();
    headers->insertRow(row);
    auto* on = new QTableWidgetItem;
    // Leaving out Qt::ItemIsEditable lets the user tick the box but not type text beside it.
    on->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    on->setCheckState(header.enabled ? Qt::Checked : Qt::Unchecked);
    headers->setItem(row, ON, on);
    headers->setItem(row, NAME, new HeaderCell(QString::fromStdString(header.name)));
    headers->setItem(row, VALUE, new HeaderCell(QString::fromStdString(header.value)));
}

void RequestPanel::show_header_rows(const std::vector<HeaderRow>& rows) {
    // Drops the present rows first, so the given ones replace them rather than being appended.
    headers->setRowCount(0);
    for (const HeaderRow& row : rows) add_header_row(row);
}

// Returns the fields' text whatever the kind, so a token can come along even when the kind is
// basic; the reader has to go by the kind.
Authentication RequestPanel::authentication() const {
    return {static_cast<Authentication::Kind>(authentication_kind->currentIndex()),
            token->text().toStdString(), user->text().toStdString(),
            password->text().toStdString()};
}

void RequestPanel::show_authentication(const Authentication& authentication) {
    authentication_kind->setCurrentIndex(static_cast<int>(authentication.kind));
    token->setText(QString::fromStdString(authentication.token));
    user->setText(QString::fromStdString(authentication.user));
    password->setText(QString::fromStdString(authentication.password));
}

}  // namespace pelworth
