#pragma once

#include <QObject>
#include <QPointer>

#include "ui/monitor/compare_window.h"
#include "ui/monitor/monitor_controller.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// "Compare With Previous" on a row: a window that shows the row's message beside the previous
// message on the same topic, member by member, with the added, removed and changed ones marked.
class CompareController : public QObject {
  public:
    CompareController(UIView& view, MonitorController& monitor, StatusLine& status_line);

    // Opens (or fills again) the window for the kept message; says so in the status line when
    // there is no earlier message on its topic.
    void compare(std::size_t message);
    // The table of the window, once it is open.
    QTableWidget* table() const { return window_ ? window_->table : nullptr; }

  private:
    UIView& view_;
    MonitorController& monitor_;
    StatusLine& status_line_;
    QPointer<CompareWindow> window_;
};

}  // namespace pelworth
