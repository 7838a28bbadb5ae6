#pragma once

#include <QLabel>
#include <QString>

namespace pelworth {

// A label that shows a result (an outcome, a note, a timing): screen readers (and tests) find it
// by its fixed name and read the text it shows now as its description.
QLabel* result_label(QWidget* parent, const QString& name);
// The same for a label of another kind, just made, before anything asks it what it shows.
QLabel* shows_result(QLabel* label, const QString& name);

}  // namespace pelworth
