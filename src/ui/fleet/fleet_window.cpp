/*
 * Lays out the window from top to bottom: the file row, the buttons, then the progress and outcome
 * labels. It connects no signals; its widgets are public for the controller to wire and fill.
 */
#include "ui/fleet/fleet_window.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/common/accessible_name.h"
#include "ui/common/result_label.h"

namespace pelworth {

FleetWindow::FleetWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("Simulate Fleet");
    setAccessibleName("Simulate Fleet");
    auto* layout = new QVBoxLayout(this);
    auto* file_row = new QHBoxLayout;
    file = named(new QLineEdit(this), "Fleet File");
    file->setPlaceholderText("A fleet file (*.yaml)");
    browse = named(new QPushButton("Browse…", this), "Browse");
    file_row->addWidget(file, 1);
    file_row->addWidget(browse);
    layout->addLayout(file_row);
    auto* buttons = new QHBoxLayout;
    run = named(new QPushButton("Run", this), "Run");
    stop = named(new QPushButton("Stop", this), "Stop");
    // Nothing runs yet; the controller's set_running() later keeps Run and Stop opposite.
    stop->setEnabled(false);
    buttons->addWidget(run);
    buttons->addWidget(stop);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    progress = result_label(this, "Progress");
    // A QLabel would otherwise guess the format and could render text with tags as rich text.
    progress->setTextFormat(Qt::PlainText);
    layout->addWidget(progress);
    outcome = result_label(this, "Outcome");
    outcome->setTextFormat(Qt::PlainText);
    outcome->setWordWrap(true);
    layout->addWidget(outcome);
    // Takes up the spare height, so the rows stay together at the top.
    layout->addStretch(1);
    resize(560, 180);
}

}  // namespace pelworth
