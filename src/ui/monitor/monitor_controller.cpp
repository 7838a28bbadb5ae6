/*
 * Joins the monitor's two threads: the dispatch thread hands each message to the intake, and a
 * timer on the GUI thread later moves what was kept into the list model and then into the plots.
 * List model, status area and plots all read the intake's store, so both clearing and destruction
 * take them in a fixed order around it. Plot windows delete themselves when closed, which is why
 * they are held by pointers that turn null.
 */
#include "ui/monitor/monitor_controller.h"

#include <QMenu>

#include "core/client/mqtt_client.h"

namespace pelworth {

// An empty filter counts as none, and the intake then starts with the client's subscription topic.
// The model is built from the intake's store, so the intake has to be declared before it.
MonitorController::MonitorController(UIView& view, StatusLine& status_line, Console& console,
                                     const std::optional<std::string>& filter)
    : view_(view),
      status_line_(status_line),
      console_(console),
      intake_(filter && !filter->empty() ? *filter : MqttClient::SUBSCRIPTION_TOPIC),
      message_list_model_(std::make_unique<MessageListModel>(intake_.store(), nullptr)) {
    view_.mqtt_message_list->setModel(message_list_model_.get());
    // The view keeps a bare pointer to the model through this function; the destructor replaces it
    // before the model goes.
    view_.mqtt_message_list->set_row_preparer(
        [model = message_list_model_.get()](int first, int last) {
            return model->prepare(first, last);
        });
    status_area_ = std::make_unique<MessageStatusController>(
        view_, *message_list_model_, intake_.store(), status_line_, console_,
        [this](const std::string& topic, const MemberPath& member) { open_plot(topic, member); });
    connect(view_.mqtt_filter_submit_button, &QPushButton::clicked, this, [this] { set_filter(); });
    connect(view_.mqtt_pause_button, &QToolButton::clicked, this,
            [this] { set_list_paused(!list_paused()); });
    view_.mqtt_message_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_.mqtt_message_list, &QListView::customContextMenuRequested, this,
            [this](const QPoint& position) { show_row_menu(position); });
    view_.mqtt_filter_entry->setText(QString::fromStdString(intake_.filter()));
    // The refresh schedules its next run when it has finished.
    list_refresh_timer_.setSingleShot(true);
    list_refresh_timer_.setInterval(LIST_REFRESH_MS);
    connect(&list_refresh_timer_, &QTimer::timeout, this, [this] { update_mqtt_message_list(); });
    // These direct calls start the two refresh cycles, since each one starts its own single-shot
    // timer at its end.
    update_mqtt_message_list();
    status_area_->update_message_status();
}

MonitorController::~MonitorController() {
    // Whatever reads the kept messages goes before them.
    status_area_.reset();
    // The windows are children of the view, which does not belong to this class, so they would
    // otherwise outlive the store they read. Deleting the null pointer of a closed plot does
    // nothing.
    for (const QPointer<PlotWindow>& plot : plots_) delete plot.data();
    view_.mqtt_message_list->set_row_preparer({});
    view_.mqtt_message_list->setModel(nullptr);
}

void MonitorController::mqtt_message_handler(const MqttMessage& mqtt_message) {
    const MessageIntake::Outcome outcome = intake_.accept(mqtt_message);
    if (outcome.malformed) {
        status_line_.post("Cannot handle incoming message!  Malformed message received?",
                          Severity::error);
        console_.print_line("Malformed message on topic " + mqtt_message.topic + ": " +
                            *outcome.malformed);
    }
    // Last, since the status line keeps the latest text: this notice comes once.
    if (outcome.store_full) {
        console_.print_line("The message list is full: " + *outcome.store_full);
        status_line_.post(
            "The message list is full: new messages are still logged and echoed, but no longer "
            "listed.",
            Severity::error);
    }
}

void MonitorController::set_filter(const std::optional<std::string>& filter) {
    intake_.set_filter(filter && !filter->empty() ? *filter
                                                  : view_.mqtt_filter_entry->text().toStdString());
    status_line_.show("MQTT filter applied successfully.");
}

void MonitorController::set_list_paused(bool paused) {
    // A repeated pause must not move the starting count, or the arrivals so far would drop out of
    // the total.
    if (paused == list_paused()) return;
    kept_at_pause_ = intake_.store().size();
    // With no count remembered, the first notice appears even when nothing has arrived yet.
    arrived_shown_.reset();
    message_list_model_->set_paused(paused);
    view_.mqtt_pause_button->setChecked(paused);
    view_.mqtt_pause_button->setText(paused ? "Resume" : "Pause");
    if (paused)
        show_arrived_while_paused();
    else
        status_line_.show("The list goes on");
}

void MonitorController::show_arrived_while_paused() {
    const std::size_t kept = intake_.store().size();
    // Paused at 100 with 130 kept now gives 30. If the store has shrunk below the starting count,
    // say to 5, all 5 are new.
    const std::size_t arrived = kept >= kept_at_pause_ ? kept - kept_at_pause_ : kept;
    // An unchanged count leaves the status line alone, so other notices are not overwritten at
    // every refresh.
    if (arrived_shown_ == arrived) return;
    arrived_shown_ = arrived;
    status_line_.show(QString("List paused: %1 arrived since; Resume shows them")
                          .arg(counted(arrived, "message")));
}

void MonitorController::update_mqtt_message_list() {
    if (list_paused()) show_arrived_while_paused();
    message_list_model_->show_arrivals();
    // Must come before the loop below, which uses each pointer without checking it.
    std::erase_if(plots_, [](const QPointer<PlotWindow>& plot) { return plot.isNull(); });
    for (const QPointer<PlotWindow>& plot : plots_) plot->take_arrivals();
    // Started after the work, so a slow refresh delays the next one instead of piling up. Starting
    // a running timer restarts it, so extra calls add no second cycle.
    list_refresh_timer_.start();
}

void MonitorController::clear_messages(
    std::optional<std::chrono::system_clock::time_point> beginning) {
    for (const auto& listener : before_clear_listeners_) listener();
    // The intake stays paused until the list, plots and status area have all dropped their
    // positions in the old store.
    intake_.set_paused(true);
    // The list lets go of its rows before the messages they show are forgotten.
    message_list_model_->clear();
    intake_.clear(beginning);
    // A list that is still paused then counts everything kept after the clearing.
    kept_at_pause_ = 0;
    // A plot may have closed since the last refresh removed the null pointers, hence the check.
    for (const QPointer<PlotWindow>& plot : plots_)
        if (plot) plot->store_cleared();
    status_area_->cleared();
    intake_.set_paused(false);
    for (const auto& listener : clear_listeners_) listener();
}

void MonitorController::add_clear_listener(std::function<void()> listener) {
    clear_listeners_.push_back(std::move(listener));
}

void MonitorController::add_before_clear_listener(std::function<void()> listener) {
    before_clear_listeners_.push_back(std::move(listener));
}

void MonitorController::add_row_action(const QString& text, RowAction action) {
    row_actions_.emplace_back(text, std::move(action));
}

void MonitorController::show_row_menu(const QPoint& position) {
    const QModelIndex row = view_.mqtt_message_list->indexAt(position);
    if (!row.isValid() || row_actions_.empty()) return;
    // Taken before the menu opens, because refreshes go on while it is open and move the rows.
    // With 10 kept, row 2 is message 7; after 3 arrivals message 7 is at row 5, yet the action
    // still gets 7.
    const std::size_t message = message_list_model_->message_index(row.row());
    QMenu menu;
    for (const auto& [text, action] : row_actions_)
        connect(menu.addAction(text), &QAction::triggered, this,
                [action = action, message] { action(message); });
    menu.exec(view_.mqtt_message_list->viewport()->mapToGlobal(position));
}

// The returned pointer is good until the window is closed, which deletes it.
PlotWindow* MonitorController::open_plot(const std::string& topic, const MemberPath& member) {
    auto* plot = new PlotWindow(intake_.store(), topic, member, &view_);
    plot->setAttribute(Qt::WA_DeleteOnClose);
    plots_.emplace_back(plot);
    plot->show();
    return plot;
}

}  // namespace pelworth
