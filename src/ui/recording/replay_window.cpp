/*
 * Builds the replay form and turns the chosen speed into a factor; it connects no signals, and the
 * buttons start in the state for no replay running.
 */
#include "ui/recording/replay_window.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/common/accessible_name.h"
#include "ui/common/result_label.h"

namespace pelworth {

namespace {

// The choices of the speed list, in its order; none: as fast as possible.
const std::optional<double> SPEEDS[] = {1.0, 10.0, std::nullopt};

}  // namespace

// Qt::Window makes this a window of its own, although the parent still owns it.
ReplayWindow::ReplayWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle("Replay");
    setAccessibleName("Replay");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* file_row = new QHBoxLayout;
    file = named(new QLineEdit(this), "Recording File");
    browse = named(new QPushButton("Browse…", this), "Browse");
    file_row->addWidget(file, 1);
    file_row->addWidget(browse);
    form->addRow("Recording:", file_row);
    speed_choice = named(new QComboBox(this), "Speed");
    // The order must match SPEEDS, since the index picks the factor: 0 gives 1.0, 1 gives 10.0 and
    // 2 gives none.
    speed_choice->addItems({"1× (as recorded)", "10×", "As fast as possible"});
    form->addRow("Speed:", speed_choice);
    topic_rewrite = named(new QLineEdit(this), "Topic Rewrite");
    // A placeholder is not part of text(), so an untouched field still reads as empty.
    topic_rewrite->setPlaceholderText("devices/=staging/devices/");
    form->addRow("Topic rewrite:", topic_rewrite);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    start = named(new QPushButton("Start", this), "Start");
    pause = named(new QPushButton("Pause", this), "Pause");
    pause->setCheckable(true);
    pause->setEnabled(false);
    stop = named(new QPushButton("Stop", this), "Stop");
    stop->setEnabled(false);
    buttons->addWidget(start);
    buttons->addWidget(pause);
    buttons->addWidget(stop);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    progress = named(new QProgressBar(this), "Progress");
    // Shows value and maximum, such as "40 of 100".
    progress->setFormat("%v of %m");
    layout->addWidget(progress);
    outcome = result_label(this, "Outcome");
    // Error texts and notices end up here, and characters such as < must appear as they are.
    outcome->setTextFormat(Qt::PlainText);
    outcome->setWordWrap(true);
    layout->addWidget(outcome);
    layout->addStretch(1);
    resize(520, 220);
}

std::optional<double> ReplayWindow::speed() const {
    // With nothing selected the index is -1, which is raised to 0 and gives the recorded speed.
    return SPEEDS[std::max(0, speed_choice->currentIndex())];
}

}  // namespace pelworth
