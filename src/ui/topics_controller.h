#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

#include "ui/monitor_controller.h"
#include "ui/status_line.h"
#include "ui/topic_tree_model.h"
#include "ui/ui_view.h"

namespace pelworth {

// The "Topics" window: every topic heard as a hierarchy, with each level's messages, rate, latest
// time and payload, refreshed while it is shown. Choosing a level (double click or Return) sets
// the topic filter to it.
class TopicsController : public QObject {
  public:
    static constexpr int REFRESH_MS = 1000;

    TopicsController(UIView& view, MonitorController& monitor, StatusLine& status_line);
    ~TopicsController() override;

    // Opens the window, or brings it to the front.
    void show_topics();
    // Sets the topic filter to the level a row shows; a topic with a wildcard in it (from a
    // recording) cannot be chosen alone, which the status line says.
    void choose(const QModelIndex& index);
    // The window's tree, once it is open.
    QTreeView* tree() const { return tree_; }
    QLabel* hint() const { return hint_; }
    TopicTreeModel* model() const { return model_; }
    void refresh();

  private:
    UIView& view_;
    MonitorController& monitor_;
    StatusLine& status_line_;
    QPointer<QWidget> window_;
    QPointer<QLabel> hint_;
    QPointer<QTreeView> tree_;
    QPointer<TopicTreeModel> model_;
    QTimer refresh_timer_;
};

}  // namespace pelworth
