#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ui/monitor/monitor_controller.h"
#include "ui/monitor/topic_tree_model.h"
#include "ui/monitor/topics_window.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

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
    QTreeView* tree() const { return window_ ? window_->tree : nullptr; }
    QLabel* hint() const { return window_ ? window_->hint : nullptr; }
    TopicTreeModel* model() const {
        return window_ ? static_cast<TopicTreeModel*>(window_->tree->model()) : nullptr;
    }
    void refresh();

  private:
    UIView& view_;
    MonitorController& monitor_;
    StatusLine& status_line_;
    QPointer<TopicsWindow> window_;
    QTimer refresh_timer_;
};

}  // namespace pelworth
