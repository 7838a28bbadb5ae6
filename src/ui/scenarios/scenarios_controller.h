#pragma once

#include <QObject>
#include <QPointer>

#include "core/client/mqtt_client.h"
#include "core/rest/rest_client.h"
#include "core/scenario/message_watch.h"
#include "core/scenario/scenario_runner.h"
#include "ui/common/gui_relay.h"
#include "ui/common/worker.h"
#include "ui/scenarios/scenarios_window.h"
#include "ui/window/ui_view.h"

namespace pelworth {

// Runs scenario files from the Scenarios window over the window's own connection and REST
// settings, on a worker: the files are read there, and each step's result crosses to the window
// as it comes, so that the window stays live however long a scenario waits.
class ScenariosController : public QObject {
  public:
    ScenariosController(UIView& view, MqttClient& mqtt, RestClient& rest);
    ~ScenariosController() override;

    ScenariosWindow* open_window();
    // Runs what the window's path names; a run in flight is stopped first.
    void run();
    void stop();

  private:
    struct Outcome {
        std::optional<std::string> failure;  // the files could not be read
        std::size_t passed = 0, failed = 0, skipped = 0;
    };
    Outcome run_all(const std::string& path, const ScenarioServices& services,
                    unsigned long generation, const std::atomic<bool>& cancelled);
    // On the GUI thread, unless a later run or a stop came meanwhile.
    void post(unsigned long generation, std::function<void(ScenariosWindow&)> call);
    void set_running(bool running);
    void finished(const Outcome& outcome);
    void start_watching();
    void stop_watching();

    UIView& view_;
    MqttClient& mqtt_;
    RestClient& rest_;
    QPointer<ScenariosWindow> window_;
    MessageWatch watch_;
    std::optional<MessageTap::Ticket> tap_ticket_;
    GuiRelay* relay_;
    unsigned long generation_ = 0;
    // Last, so that its work ends before what it uses goes.
    Worker worker_;
};

}  // namespace pelworth
