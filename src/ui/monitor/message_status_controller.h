#pragma once

#include <QObject>
#include <QPoint>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "core/output/console.h"
#include "core/payload/member_value.h"
#include "core/store/message_store.h"
#include "ui/common/worker.h"
#include "ui/monitor/message_list_model.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// The status area: every member of the newest kept message, or of the row that the user selects,
// refreshed every STATUS_REFRESH_MS. Messages are read and rendered on a worker, so that neither
// the disk nor a large payload ever holds the window. Its context menu offers a plot for each
// number on the line clicked.
class MessageStatusController : public QObject {
  public:
    static constexpr int STATUS_REFRESH_MS = 500;
    using PlotOpener = std::function<void(const std::string& topic, const MemberPath& member)>;

    MessageStatusController(UIView& view, const MessageListModel& model, const MessageStore& store,
                            StatusLine& status_line, Console& console, PlotOpener open_plot);

    // The status refresh; schedules its next run when it has finished.
    void update_message_status();
    void show_live_status();
    // The kept messages are gone: the area is emptied and shows the next one that comes.
    void cleared();

  private:
    struct Rendering {
        std::string shown;
        std::optional<std::string> failure;
    };
    static Rendering render(const MessageStore& store, std::size_t index);
    void show_rendering(std::size_t index, const MessageId& id, const Rendering& rendering);
    void show_menu(const QPoint& position);

    UIView& view_;
    const MessageListModel& model_;
    const MessageStore& store_;
    StatusLine& status_line_;
    Console& console_;
    PlotOpener open_plot_;

    std::optional<MessageId> selected_message_id_;
    // The kept message that the area shows.
    std::optional<std::size_t> shown_message_;
    std::optional<MessageId> rendering_message_id_;
    QTimer status_refresh_timer_;
    Worker status_worker_;
};

}  // namespace pelworth
