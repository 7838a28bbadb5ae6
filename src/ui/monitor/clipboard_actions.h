#pragma once

#include <QObject>

#include "ui/monitor/monitor_controller.h"
#include "ui/window/status_line.h"

namespace pelworth {

// "Copy Topic" and "Copy Payload" on a row: the topic as received, and the payload as received,
// indented when it is JSON, onto the clipboard.
class ClipboardActions : public QObject {
  public:
    ClipboardActions(MonitorController& monitor, StatusLine& status_line);

    void copy_topic(std::size_t message);
    void copy_payload(std::size_t message);

  private:
    MonitorController& monitor_;
    StatusLine& status_line_;
};

}  // namespace pelworth
