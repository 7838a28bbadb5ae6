#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace pelworth {

// The "Simulate Fleet" window's widgets, each found by its accessible name: the fleet file, Run
// and Stop, the progress of the run and its summary. What they do is the fleet controller's.
class FleetWindow : public QWidget {
  public:
    explicit FleetWindow(QWidget* parent);

    QLineEdit* file;
    QPushButton* browse;
    QPushButton* run;
    QPushButton* stop;
    QLabel* progress;
    QLabel* outcome;
};

}  // namespace pelworth
