/*
 * Builds the list, its two buttons and the optional note, then places them in one of two grids. No
 * signal is connected here; the owner fills the list and connects the public widgets.
 */
#include "ui/common/history_panel.h"

#include <QGridLayout>

#include "ui/common/accessible_name.h"
#include "ui/common/result_label.h"

namespace pelworth {

HistoryPanel::HistoryPanel(QWidget* parent, const Settings& settings, Buttons buttons)
    : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    list = named(new QListWidget(this), settings.list_name);
    list->setToolTip(settings.tooltip);
    save = named(new QPushButton(settings.save_text, this), settings.save_text);
    open = named(new QPushButton(settings.open_text, this), settings.open_text);
    if (settings.with_note) {
        note = result_label(this, "History Note");
        note->setWordWrap(true);
    }
    if (buttons == Buttons::above) {
        grid->setContentsMargins(0, 0, 0, 0);
        if (!settings.title.isEmpty()) grid->addWidget(new QLabel(settings.title, this), 0, 0);
        grid->addWidget(save, 0, 1);
        grid->addWidget(open, 0, 2);
        // Spans all three columns, under the title, save and open; the title appears in this
        // arrangement only.
        grid->addWidget(list, 1, 0, 1, 3);
        if (note != nullptr) grid->addWidget(note, 2, 0, 1, 3);
        grid->setColumnStretch(0, 1);
        return;
    }
    // Spans three rows, so that save, open and the note stack beside it.
    grid->addWidget(list, 0, 0, 3, 1);
    grid->addWidget(save, 0, 1);
    grid->addWidget(open, 1, 1);
    if (note != nullptr) grid->addWidget(note, 2, 1);
    grid->setColumnStretch(0, 1);
}

}  // namespace pelworth
