#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <optional>

namespace pelworth {

// The replay window's widgets, each found by its accessible name: which recording, how fast, a
// topic rewrite, and the controls and progress of the replay. What they do is the replay
// controller's business.
class ReplayWindow : public QWidget {
  public:
    explicit ReplayWindow(QWidget* parent);

    // The speed chosen: a factor, or none for as fast as possible.
    std::optional<double> speed() const;

    QLineEdit* file;
    QPushButton* browse;
    QComboBox* speed_choice;
    QLineEdit* topic_rewrite;
    QPushButton* start;
    QPushButton* pause;
    QPushButton* stop;
    QProgressBar* progress;
    QLabel* outcome;
};

}  // namespace pelworth
