/*
 * Lays out the Scenarios window and keeps its tree of results, with scenarios at the top level and
 * their steps as children. add_scenario() must come before show_step(), which finds a row by
 * position: the scenario's index, then the step's number. A failed step stores its account in its
 * own row and becomes the current item, and that change of selection makes show_details() fill the
 * lower pane.
 */
#include "ui/scenarios/scenarios_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "core/scenario/scenario_report.h"
#include "ui/common/accessible_name.h"
#include "ui/common/result_label.h"

namespace pelworth {

namespace {

// The values are the tree's column indexes, so their order must match the header labels and the
// texts given to new rows.
enum Column { STEP, RESULT, TIME };
// Where a failed step's row keeps its account.
constexpr int DETAILS_ROLE = Qt::UserRole + 1;

const QColor PASSED(200, 238, 200);
const QColor FAILED(248, 200, 200);

}  // namespace

// Qt::Window makes this a window of its own although it has a parent, which still owns it and
// deletes it.
ScenariosWindow::ScenariosWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("Scenarios");
    setAccessibleName("Scenarios");
    auto* layout = new QVBoxLayout(this);
    auto* file_row = new QHBoxLayout;
    path = named(new QLineEdit(this), "Scenario Path");
    path->setPlaceholderText("A scenario file (*.yaml) or a folder of them");
    open_file = named(new QPushButton("Open File…", this), "Open File");
    open_folder = named(new QPushButton("Open Folder…", this), "Open Folder");
    file_row->addWidget(path, 1);
    file_row->addWidget(open_file);
    file_row->addWidget(open_folder);
    layout->addLayout(file_row);

    auto* buttons = new QHBoxLayout;
    run = named(new QPushButton("Run", this), "Run");
    run_again = named(new QPushButton("Run Again", this), "Run Again");
    // Nothing has run yet, so there is nothing to repeat. The controller enables this together
    // with Run when a run ends.
    run_again->setEnabled(false);
    stop = named(new QPushButton("Stop", this), "Stop");
    stop->setEnabled(false);
    buttons->addWidget(run);
    buttons->addWidget(run_again);
    buttons->addWidget(stop);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    steps = named(new QTreeWidget(this), "Steps");
    steps->setHeaderLabels({"Step", "Result", "Time"});
    steps->header()->setSectionResizeMode(STEP, QHeaderView::Stretch);
    // Without this the Time column would take spare width too, which is meant for the step names.
    steps->header()->setStretchLastSection(false);
    steps->setRootIsDecorated(true);
    layout->addWidget(steps, 3);
    details = named(new QPlainTextEdit(this), "Step Details");
    details->setReadOnly(true);
    details->setPlaceholderText("Select a failed step to read what was expected and what came");
    layout->addWidget(details, 1);
    outcome = result_label(this, "Outcome");
    // Failure messages are shown here as they come. By default a QLabel guesses the format, and
    // text that looks like markup would be rendered as such.
    outcome->setTextFormat(Qt::PlainText);
    outcome->setWordWrap(true);
    layout->addWidget(outcome);
    connect(steps, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* row) { show_details(row); });
    resize(760, 480);
}

QTreeWidgetItem* ScenariosWindow::add_scenario(const QString& name, const QString& file,
                                               const QStringList& step_names) {
    auto* scenario = new QTreeWidgetItem(steps, {name, "", ""});
    scenario->setToolTip(STEP, file);
    // The numbers shown count from 1, so the first step "login" reads "1. login" and sits at child
    // 0.
    for (int i = 0; i < step_names.size(); ++i)
        new QTreeWidgetItem(scenario,
                            {QString("%1. %2").arg(i + 1).arg(step_names[i]), "waiting", ""});
    scenario->setExpanded(true);
    return scenario;
}

// The scenario counts from 0 and the step's number from 1, so step 3 of the first scenario is
// child 2 of top-level item 0. A result without a matching row is ignored.
void ScenariosWindow::show_step(int scenario, const StepResult& step) {
    QTreeWidgetItem* parent = steps->topLevelItem(scenario);
    if (parent == nullptr) return;
    QTreeWidgetItem* row = parent->child(static_cast<int>(step.number) - 1);
    if (row == nullptr) return;
    // Indexed by the outcome's numeric value, so the words must stay in the order of the
    // enumerators of StepResult::Outcome.
    static const char* const WORDS[] = {"passed", "failed", "skipped"};
    row->setText(RESULT, WORDS[static_cast<int>(step.outcome)]);
    if (step.outcome != StepResult::Outcome::skipped)
        row->setText(TIME, QString("%1 ms").arg(step.ms));
    // A skipped step did not run: it gets its word but no time or colour, and leaves the
    // scenario's row as it was.
    if (step.outcome == StepResult::Outcome::skipped) return;
    const QColor colour = step.outcome == StepResult::Outcome::passed ? PASSED : FAILED;
    for (int column : {STEP, RESULT, TIME}) row->setBackground(column, colour);
    if (step.outcome == StepResult::Outcome::failed) {
        // Stored before the row is made current below, because that selection reads the account at
        // once.
        row->setData(STEP, DETAILS_ROLE,
                     QString::fromStdString(step.failure + "\n\n" + failure_details(step)));
        parent->setText(RESULT, "failed");
        for (int column : {STEP, RESULT, TIME}) parent->setBackground(column, FAILED);
        steps->setCurrentItem(row);
    } else if (static_cast<int>(step.number) == parent->childCount()) {
        // Reached when the step with the last number passes: of three steps, number 3 equals the
        // child count, while 1 and 2 leave the scenario's row alone.
        parent->setText(RESULT, "passed");
        for (int column : {STEP, RESULT, TIME}) parent->setBackground(column, PASSED);
    }
}

// Rows without an account, such as passed or waiting steps and the scenarios themselves, yield an
// empty string, and the placeholder shows again. So does a null row, when nothing is selected.
void ScenariosWindow::show_details(const QTreeWidgetItem* row) {
    details->setPlainText(row == nullptr ? QString() : row->data(STEP, DETAILS_ROLE).toString());
}

}  // namespace pelworth
