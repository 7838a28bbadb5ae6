#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>

#include "core/monitor/message_query.h"
#include "ui/common/worker.h"
#include "ui/monitor/monitor_controller.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// The search entry of the MQTT tab: Return lists only the kept messages that match, over all
// that the store holds, newest first, and adds matching arrivals as they come; an empty search
// lists every message again. The search runs on workers, with its progress in the status line;
// typing again cancels a search on its way.
class SearchController : public QObject {
  public:
    static constexpr int ARRIVALS_MS = 500;
    static constexpr int PROGRESS_MS = 100;
    // A longer search is refused whole rather than run cut.
    static constexpr int MOST_QUERY_CHARACTERS = 32767;

    SearchController(UIView& view, MonitorController& monitor, StatusLine& status_line);
    ~SearchController() override;

    // What Return does with the entry's text. A search that cannot be read changes nothing and
    // says where in the status line.
    void search(const QString& text);
    bool searching() const { return search_worker_.busy(); }
    // Whether the list shows a search's matches.
    bool applied() const { return query_.has_value(); }

  private:
    void cancel();
    void take_arrivals();
    void show_progress();

    UIView& view_;
    MonitorController& monitor_;
    StatusLine& status_line_;
    std::optional<MessageQuery> query_;
    // The store's messages before this one have been looked at.
    std::size_t looked_up_to_ = 0;
    std::size_t searched_total_ = 0;
    std::shared_ptr<std::atomic<std::size_t>> read_;
    QTimer arrivals_timer_;
    QTimer progress_timer_;
    Worker search_worker_;
    Worker arrivals_worker_;
};

}  // namespace pelworth
