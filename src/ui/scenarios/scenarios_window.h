#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "core/scenario/step_result.h"

namespace pelworth {

// The Scenarios window's widgets, each found by its accessible name: which file or folder, the
// run's controls, a row per step that turns green or red with its time, and the selected step's
// account. What they do is the scenarios controller's business.
class ScenariosWindow : public QWidget {
  public:
    explicit ScenariosWindow(QWidget* parent);

    // One scenario's rows, its steps waiting; returns the scenario's row.
    QTreeWidgetItem* add_scenario(const QString& name, const QString& file,
                                  const QStringList& steps);
    // The step's row shows how it went; a failed one keeps its account for the details.
    void show_step(int scenario, const StepResult& step);
    void show_details(const QTreeWidgetItem* row);

    QLineEdit* path;
    QPushButton* open_file;
    QPushButton* open_folder;
    QPushButton* run;
    QPushButton* run_again;
    QPushButton* stop;
    QTreeWidget* steps;
    QPlainTextEdit* details;
    QLabel* outcome;
};

}  // namespace pelworth
