#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>

#include "ui/common/worker.h"
#include "ui/monitor/monitor_controller.h"
#include "ui/window/status_line.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// "Export Messages…": the messages the list shows, after the topic filter and the search, to a
// JSON Lines or CSV file, written on a worker with its progress in the status line.
class ExportController : public QObject {
  public:
    static constexpr int PROGRESS_MS = 250;

    ExportController(UIView& view, MonitorController& monitor, StatusLine& status_line);
    ~ExportController() override;

    // Asks for the file, then exports to it.
    void choose_file();
    void export_to(const QString& file);
    bool busy() const { return worker_.busy(); }

  private:
    void show_progress();

    UIView& view_;
    MonitorController& monitor_;
    StatusLine& status_line_;
    std::shared_ptr<std::atomic<std::size_t>> written_;
    std::size_t total_ = 0;
    QTimer progress_timer_;
    Worker worker_;
};

}  // namespace pelworth
