/*
 * Holds the environments and keeps the panel's combo box and variable table in step with them.
 * shown_ links the two sides: it tells which environment the table's rows belong to. Edits live
 * only in the table until keep_table() writes them back, so that runs before the list is read,
 * merged or another entry is shown. After a change to the list, shown_ is reset and show_choices()
 * rebuilds the combo box and the table.
 */
#include "ui/rest/environment_editor.h"

#include <QInputDialog>

#include "core/common/by_name.h"

namespace pelworth {

namespace {

const QString NO_ENVIRONMENT = "No environment";

}  // namespace

EnvironmentEditor::EnvironmentEditor(RequestPanel& panel) : panel_(panel) {
    show_choices();
    connect(panel_.environment, &QComboBox::currentIndexChanged, this, [this] {
        // shown_ still names the previous environment here. Showing the new one first would
        // overwrite the edits before they are kept.
        keep_table();
        show_chosen();
    });
    connect(panel_.new_environment, &QPushButton::clicked, this, [this] {
        bool given = false;
        const QString name = QInputDialog::getText(&panel_, "New Environment",
                                                   "Name:", QLineEdit::Normal, {}, &given)
                                 .trimmed();
        if (given && !name.isEmpty()) add(name);
    });
    connect(panel_.remove_environment, &QPushButton::clicked, this, [this] {
        if (shown_ < 0) return;
        environments_.erase(environments_.begin() + shown_);
        // The table still holds the erased environment's rows; -1 keeps them from being written
        // into another one.
        shown_ = -1;
        show_choices();
    });
}

const RestEnvironment* EnvironmentEditor::chosen() {
    keep_table();
    // Points into environments_, so it holds only until that list next changes.
    return shown_ < 0 ? nullptr : &environments_[static_cast<std::size_t>(shown_)];
}

std::vector<RestEnvironment> EnvironmentEditor::environments() {
    keep_table();
    return environments_;
}

void EnvironmentEditor::adopt(const std::vector<RestEnvironment>& opened) {
    keep_table();
    // Remembered by name, since show_choices() goes back to the first entry and indexes may shift.
    const QString chosen = panel_.environment->currentText();
    for (const RestEnvironment& environment : opened) keep_named(environments_, environment);
    shown_ = -1;
    show_choices();
    choose(chosen);
}

void EnvironmentEditor::choose(const QString& name) {
    const int index = panel_.environment->findText(name);
    if (index >= 0) panel_.environment->setCurrentIndex(index);
}

void EnvironmentEditor::add(const QString& name) {
    keep_table();
    // A name already present is merely chosen and keeps its variables.
    if (find_named(environments_, name.toStdString()) == nullptr)
        environments_.push_back({name.toStdString(), {}});
    shown_ = -1;
    show_choices();
    choose(name);
}

void EnvironmentEditor::keep_table() {
    if (shown_ < 0) return;
    auto& variables = environments_[static_cast<std::size_t>(shown_)].variables;
    variables.clear();
    for (const NameValueRow& row : panel_.variable_table->rows()) {
        const std::string name = QString::fromStdString(row.name).trimmed().toStdString();
        // Rows with a blank name are dropped; values are kept untrimmed.
        if (!name.empty()) variables.push_back({name, row.value});
    }
}

void EnvironmentEditor::show_choices() {
    // Clearing and refilling would otherwise fire the change handler midway, so show_chosen() is
    // called by hand at the end.
    const QSignalBlocker quiet(panel_.environment);
    panel_.environment->clear();
    panel_.environment->addItem(NO_ENVIRONMENT);
    for (const RestEnvironment& environment : environments_)
        panel_.environment->addItem(QString::fromStdString(environment.name));
    panel_.environment->setCurrentIndex(0);
    show_chosen();
}

void EnvironmentEditor::show_chosen() {
    // Entry 0 is "No environment": entry 3 shows environments_[2], and entry 0 gives -1.
    shown_ = panel_.environment->currentIndex() - 1;
    std::vector<NameValueRow> rows;
    if (shown_ >= 0)
        for (const EnvironmentVariable& variable :
             environments_[static_cast<std::size_t>(shown_)].variables)
            rows.push_back({variable.name, variable.value, true});
    panel_.variable_table->show_rows(rows);
    panel_.variable_table->setEnabled(shown_ >= 0);
    panel_.remove_environment->setEnabled(shown_ >= 0);
}

}  // namespace pelworth
