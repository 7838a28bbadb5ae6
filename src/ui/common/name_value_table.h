#pragma once

#include <QBoxLayout>
#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace pelworth {

// One row of a name/value table; a row switched off (where the table offers "On") is kept but
// not used.
struct NameValueRow {
    std::string name;
    std::string value;
    bool enabled = true;
};

// Name and value rows that the user edits, with buttons to add and remove a row beside or under
// them: the publish window's user properties and the REST tab's headers. A table may offer a
// switch for each row ("On"), and may mask the values that a rule calls secret, on screen and to
// screen readers alike, as a password entry does; a masked cell is not copied.
class NameValueTable : public QWidget {
  public:
    // Whether a value is masked, given its row's name and the value itself.
    using MaskRule = std::function<bool(const QString& name, const QString& value)>;
    // And whether the editor of a value masks it, from its name and text, before it is typed.
    struct Settings {
        QString table_name;  // the accessible name: "Headers", "User Properties"
        QString noun;        // in the buttons: "Add Header", "Remove Header"
        bool switchable = false;
        MaskRule masked;
        MaskRule masked_while_edited;
    };
    enum class Buttons { beside, under };

    NameValueTable(QWidget* parent, Settings settings, Buttons buttons);

    // Another control after the two buttons, in their row or column.
    void add_to_buttons(QWidget* widget);

    std::vector<NameValueRow> rows() const;
    void add_row(const NameValueRow& row);
    void show_rows(const std::vector<NameValueRow>& rows);
    // The column of the values, whatever columns come before it.
    int value_column() const { return settings_.switchable ? 2 : 1; }

    QTableWidget* table;
    QPushButton* add;
    QPushButton* remove;

  private:
    Settings settings_;
    QBoxLayout* button_box_;
};

}  // namespace pelworth
