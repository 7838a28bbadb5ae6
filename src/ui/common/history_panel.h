#pragma once

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace pelworth {

// What was sent in this run, newest first, with buttons to save it to a file that the user names
// and to open such a file: the publish window's messages and the REST tab's requests. A click on
// a row is the owner's to load; a note beside the buttons (where asked for) says how a save or an
// open went.
class HistoryPanel : public QWidget {
  public:
    struct Settings {
        QString list_name;  // the accessible name: "History", "Request History"
        QString tooltip;
        QString save_text;  // "Save…", "Save Request…"
        QString open_text;  // "Open…", "Open Requests…"
        QString title;      // shown above the list when not empty
        bool with_note = false;
    };
    enum class Buttons { above, beside };

    HistoryPanel(QWidget* parent, const Settings& settings, Buttons buttons);

    QListWidget* list;
    QPushButton* save;
    QPushButton* open;
    QLabel* note = nullptr;
};

}  // namespace pelworth
