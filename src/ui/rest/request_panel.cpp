/*
 * Assembles the request details tabs from shared table and history widgets and translates their
 * contents to and from HeaderRow and Authentication values. The build methods publish the inner
 * widgets through the panel's public pointers, and other classes connect to those and fill them.
 * The panel itself reacts to one signal, the change of authentication kind. Which values are
 * secret is decided here and handed to the tables as callbacks, one for showing a value and one
 * for editing it.
 */
#include "ui/rest/request_panel.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/rest/rest_environment.h"
#include "ui/common/accessible_name.h"
#include "ui/common/history_panel.h"

namespace pelworth {

namespace {

// Values of headers that carry secrets are shown masked, unless they are only ${NAME} references,
// which show where the secret comes from and are no secret themselves.
bool masked_value(const QString& name, const QString& value) {
    const std::string text = value.toStdString();
    return is_secret_header(name.toStdString(), text) && !only_references(text);
}

// While typed, by what the name and the text so far say: a secret is masked from its first
// character.
bool masked_while_edited(const QString& name, const QString& value) {
    // References are not exempted here as they are in masked_value(): text such as ${NAME} under a
    // secret header's name stays masked while it is being typed.
    return is_secret_header(name.toStdString(), value.toStdString());
}

}  // namespace

// The class gives its widget pointers no initial value. This body and the four build methods set
// them all, so a build method must not use a widget that a later one makes.
RequestPanel::RequestPanel(QWidget* parent) : QTabWidget(parent) {
    setAccessibleName("Request Details");
    // Five tabs side by side at the default size, none behind scroll arrows.
    setStyleSheet("QTabBar::tab { padding: 4px 7px; }");
    addTab(build_headers_tab(), "Headers");
    addTab(build_authentication_tab(), "Authentication");
    response_headers = named(new QPlainTextEdit(this), "Response Headers");
    response_headers->setReadOnly(true);
    response_headers->setLineWrapMode(QPlainTextEdit::NoWrap);
    addTab(response_headers, "Response Headers");
    addTab(build_environments_tab(), "Environments");
    addTab(build_history_tab(), "History");
}

QWidget* RequestPanel::build_headers_tab() {
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    // Both callbacks are plain functions of a row's name and value, so the table needs to know
    // nothing about headers.
    header_table = new NameValueTable(tab,
                                      {.table_name = "Headers",
                                       .noun = "Header",
                                       .switchable = true,
                                       .masked = &masked_value,
                                       .masked_while_edited = &masked_while_edited},
                                      NameValueTable::Buttons::beside);
    // This pointer and the two button pointers below lead to header_table's own widgets; they are
    // shortcuts, not further widgets, and can be taken only once the table exists.
    headers = header_table->table;
    headers->setColumnWidth(1, 130);
    add_header = header_table->add;
    remove_header = header_table->remove;
    follow_redirects = named(new QCheckBox("Follow Redirects", tab), "Follow Redirects");
    header_table->add_to_buttons(follow_redirects);
    layout->addWidget(header_table);
    return tab;
}

QWidget* RequestPanel::build_authentication_tab() {
    auto* tab = new QWidget(this);
    auto* form = new QFormLayout(tab);
    authentication_kind = named(new QComboBox(tab), "Authentication");
    // The index of an entry is cast to Authentication::Kind, so a new kind needs its entry at the
    // position of its enumerator's value.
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
    // Nothing has fired the signal since it was connected, so the fields are set once by hand to
    // match the first entry. All three must exist by now.
    show_authentication_fields();
    return tab;
}

// Only lays the widgets out: the combo box stays empty and the buttons do nothing until an
// EnvironmentEditor is made for this panel, which fills the one and connects the others.
QWidget* RequestPanel::build_environments_tab() {
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    auto* choice = new QHBoxLayout();
    environment = named(new QComboBox(tab), "Environment");
    environment->setToolTip(
        "${name} in the URL, headers and body reads this first, then the "
        "process's environment");
    new_environment = named(new QPushButton("New…", tab), "New Environment");
    remove_environment = named(new QPushButton("Remove", tab), "Remove Environment");
    choice->addWidget(new QLabel("Environment:", tab));
    choice->addWidget(environment, 1);
    choice->addWidget(new_environment);
    choice->addWidget(remove_environment);
    layout->addLayout(choice);
    // A variable counts as secret by its name alone; the value is looked at only to leave plain
    // references readable.
    const auto secret = [](const QString& name, const QString& value) {
        return is_secret_variable(name.toStdString()) && !only_references(value.toStdString());
    };
    variable_table = new NameValueTable(tab,
                                        {.table_name = "Variables",
                                         .noun = "Variable",
                                         .switchable = false,
                                         .masked = secret,
                                         .masked_while_edited =
                                             [](const QString& name, const QString&) {
                                                 // The value is ignored, so the masking does not
                                                 // change as the text grows, and a reference is
                                                 // masked as well while it is typed.
                                                 return is_secret_variable(name.toStdString());
                                             }},
                                        NameValueTable::Buttons::beside);
    layout->addWidget(variable_table);
    return tab;
}

// The history panel is itself the tab, with no wrapper around it. Its inner widgets are handed out
// below so that the controller can use them without knowing HistoryPanel.
QWidget* RequestPanel::build_history_tab() {
    auto* panel = new HistoryPanel(
        this,
        {.list_name = "Request History",
         .tooltip = "Requests sent in this run, newest first; click one to load it",
         .save_text = "Save Request…",
         .open_text = "Open Requests…",
         .title = {},
         .with_note = true},
        HistoryPanel::Buttons::beside);
    history = panel->list;
    save_request = panel->save;
    open_requests = panel->open;
    history_note = panel->note;
    return panel;
}

// Token goes with bearer, user and password with basic, and with any other kind all three are
// disabled. Disabling does not clear them, so their text is still there when the kind is chosen
// again.
void RequestPanel::show_authentication_fields() {
    const auto kind = static_cast<Authentication::Kind>(authentication_kind->currentIndex());
    token->setEnabled(kind == Authentication::Kind::bearer);
    user->setEnabled(kind == Authentication::Kind::basic);
    password->setEnabled(kind == Authentication::Kind::basic);
}

std::vector<HeaderRow> RequestPanel::header_rows() const {
    std::vector<HeaderRow> rows;
    for (const NameValueRow& row : header_table->rows()) {
        // Spaces around a name are dropped, while the value passes unchanged. A row whose name is
        // empty is still returned, unlike in EnvironmentEditor, which leaves such rows out.
        const QString name = QString::fromStdString(row.name).trimmed();
        rows.push_back({name.toStdString(), row.value, row.enabled});
    }
    return rows;
}

void RequestPanel::add_header_row(const HeaderRow& header) {
    header_table->add_row({header.name, header.value, header.enabled});
}

void RequestPanel::show_header_rows(const std::vector<HeaderRow>& rows) {
    // Empties the table first, so the call replaces the rows; add_header_row() on its own appends.
    headers->setRowCount(0);
    for (const HeaderRow& row : rows) add_header_row(row);
}

// Every field is returned, also those disabled for the chosen kind. Secrets come back as typed,
// since the password echo mode affects only what is drawn.
Authentication RequestPanel::authentication() const {
    return {static_cast<Authentication::Kind>(authentication_kind->currentIndex()),
            token->text().toStdString(), user->text().toStdString(),
            password->text().toStdString()};
}

void RequestPanel::show_authentication(const Authentication& authentication) {
    // If this changes the index, the connected handler enables the matching fields. The texts are
    // set either way, since a disabled line edit still accepts setText().
    authentication_kind->setCurrentIndex(static_cast<int>(authentication.kind));
    token->setText(QString::fromStdString(authentication.token));
    user->setText(QString::fromStdString(authentication.user));
    password->setText(QString::fromStdString(authentication.password));
}

}  // namespace pelworth
