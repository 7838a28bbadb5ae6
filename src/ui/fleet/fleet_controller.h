#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <memory>

#include "core/client/mqtt_client.h"
#include "ui/common/gui_relay.h"
#include "ui/common/worker.h"
#include "ui/fleet/fleet_window.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// Runs a fleet file from the "Simulate Fleet" window over connections of its own to the window's
// broker, on a worker: the monitor sees the fleet's messages as any other, and the window shows
// the progress every second and the summary at the end.
class FleetController : public QObject {
  public:
    FleetController(UIView& view, MqttClient& mqtt);
    ~FleetController() override;

    FleetWindow* open_window();
    void run();
    // Ends the run in order; its summary follows.
    void stop();

  private:
    void set_running(bool running);

    UIView& view_;
    MqttClient& mqtt_;
    QPointer<FleetWindow> window_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    GuiRelay* relay_;
    // Last, so that its work ends before what it uses goes.
    Worker worker_;
};

}  // namespace pelworth
