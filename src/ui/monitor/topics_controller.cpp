/*
 * Opens the topics window on demand and keeps its rows current while it is visible. A timer drives
 * the refreshes and is stopped by the first one that finds the window hidden or gone; showing the
 * window starts it again. Activating a row turns its level into the monitor's topic filter.
 */
#include "ui/monitor/topics_controller.h"

#include <QToolButton>

namespace pelworth {

TopicsController::TopicsController(UIView& view, MonitorController& monitor,
                                   StatusLine& status_line)
    : view_(view), monitor_(monitor), status_line_(status_line) {
    connect(view_.mqtt_topics_button, &QToolButton::clicked, this, [this] { show_topics(); });
    refresh_timer_.setInterval(REFRESH_MS);
    connect(&refresh_timer_, &QTimer::timeout, this, [this] { refresh(); });
    // A clear renumbers the levels: the rows go at once rather than at the next refresh.
    monitor_.add_clear_listener([this] { refresh(); });
}

TopicsController::~TopicsController() {
    // The model reads the monitor's tree and store, which outlive this controller only so far.
    delete window_.data();
}

void TopicsController::show_topics() {
    if (!window_) {
        // The model is made without a parent because the window hands it to its tree, which then
        // deletes it.
        window_ = new TopicsWindow(
            &view_, new TopicTreeModel(monitor_.topics(), monitor_.store(), nullptr));
        connect(window_->tree, &QTreeView::activated, this,
                [this](const QModelIndex& index) { choose(index); });
    }
    refresh();
    // Started after `refresh()`, which stops the timer when the window is not visible yet.
    refresh_timer_.start();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TopicsController::refresh() {
    // A hidden window still gets this one refresh, which fills it before it is shown.
    if (!window_ || !window_->isVisible()) {
        refresh_timer_.stop();
        if (!window_) return;
    }
    model()->refresh();
    // The model does not announce changed numbers, so the repaint is what makes the view ask for
    // them.
    window_->tree->viewport()->update();
    window_->show_hint(model()->full());
}

void TopicsController::choose(const QModelIndex& index) {
    if (!index.isValid()) return;
    const std::string filter = model()->filter_of(index);
    if (filter.empty()) {
        status_line_.show(
            QString::fromStdString("No topic filter chooses " + model()->topic_of(index) +
                                   " alone: it holds a wildcard (+ or #)."),
            Severity::error);
        return;
    }
    view_.mqtt_filter_entry->setText(QString::fromStdString(filter));
    monitor_.set_filter(filter);
}

}  // namespace pelworth
