#pragma once

#include <QLabel>
#include <QString>

namespace pelworth {

// A label that shows a result (an outcome, a note, a timing): screen readers (and tests) find it
// by its fixed name and read the text it shows now as its description.
QLabel* result_label(QWidget* parent, const QString& name);

}  // namespace pelworth
