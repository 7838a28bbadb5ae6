/*
 * Runs a window, built on the first request, that shows the monitor's topic tree through a model
 * and redraws it on a timer. Opening the window starts the timer, and the first refresh that finds
 * the window hidden stops it. Activating a row turns its level into a filter that goes to the
 * monitor and the filter entry. The pointers to the window and its parts are null until it has
 * been opened once.
 */
#include "ui/topics_controller.h"

#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/accessible_name.h"

namespace pelworth {

namespace {

const char* const HINT =
    "Double-click a topic, or press Return on it, to list only its messages from now on.";

}  // namespace

TopicsController::TopicsController(UIView& view, MonitorController& monitor,
                                   StatusLine& status_line)
    : view_(view), monitor_(monitor), status_line_(status_line) {
    connect(view_.mqtt_topics_button, &QToolButton::clicked, this, [this] { show_topics(); });
    refresh_timer_.setInterval(REFRESH_MS);
    connect(&refresh_timer_, &QTimer::timeout, this, [this] { refresh(); });
    // A clear renumbers the levels: the rows go at once rather than at the next refresh.
    monitor_.add_clear_listener([this] { refresh(); });
}

// Deleting the window takes its child widgets with it. If the view has already deleted it as its
// parent, the QPointer is null and the delete does nothing.
TopicsController::~TopicsController() {
    // The model reads the monitor's tree and store, which outlive this controller only so far.
    delete window_.data();
}

void TopicsController::show_topics() {
    if (!window_) {
        window_ = named(new QWidget(&view_, Qt::Window), "Topics");
        window_->setWindowTitle("Topics");
        auto* layout = new QVBoxLayout(window_);
        tree_ = named(new QTreeView(window_), "Topic Tree");
        model_ = new TopicTreeModel(monitor_.topics(), monitor_.store(), tree_);
        tree_->setModel(model_);
        tree_->setUniformRowHeights(true);
        tree_->setAlternatingRowColors(true);
        tree_->header()->setStretchLastSection(true);
        tree_->setColumnWidth(TopicTreeModel::TOPIC, 260);
        tree_->setColumnWidth(TopicTreeModel::MESSAGES, 90);
        tree_->setColumnWidth(TopicTreeModel::RATE, 130);
        tree_->setColumnWidth(TopicTreeModel::LAST_TIME, 190);
        connect(tree_, &QTreeView::activated, this,
                [this](const QModelIndex& index) { choose(index); });
        hint_ = named(new QLabel(HINT, window_), "Topics Hint");
        hint_->setTextFormat(Qt::PlainText);
        layout->addWidget(tree_, 1);
        layout->addWidget(hint_);
        window_->resize(980, 480);
    }
    // Comes before the start of the timer because a refresh of a window that is still hidden stops
    // it. The model is brought up to date all the same, so the window opens with current rows.
    refresh();
    refresh_timer_.start();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TopicsController::refresh() {
    // Only a window that was never built ends the refresh here. A hidden one goes on to update its
    // model, so that a clear does not leave it with rows for levels that have been renumbered.
    if (!window_ || !window_->isVisible()) {
        refresh_timer_.stop();
        if (!window_) return;
    }
    model_->refresh();
    tree_->viewport()->update();
    hint_->setText(model_->full() ? QString(HINT) +
                                        QString(" More topics were heard than the window lists (%1 "
                                                "levels); clearing the list starts it again.")
                                            .arg(TopicTree::MOST_LEVELS)
                                  : QString(HINT));
}

void TopicsController::choose(const QModelIndex& index) {
    if (!index.isValid()) return;
    const std::string filter = model_->filter_of(index);
    // An empty filter marks a topic that holds a wildcard itself: used as a filter, it would match
    // other topics too. The filter in force then stays as it is.
    if (filter.empty()) {
        status_line_.show(
            QString::fromStdString("No topic filter chooses " + model_->topic_of(index) +
                                   " alone: it holds a wildcard (+ or #)."),
            Severity::error);
        return;
    }
    view_.mqtt_filter_entry->setText(QString::fromStdString(filter));
    monitor_.set_filter(filter);
}

}  // namespace pelworth
