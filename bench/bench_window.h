#pragma once

#include <QApplication>

#include "core/broker/mqtt_client.h"
#include "ui/ui_controller.h"

// The real window and its controller on the offscreen platform, for benchmarks that hand messages
// to the controller themselves.
class BenchWindow {
  public:
    BenchWindow(int& argc, char** argv) : application_(offscreen(argc), argv) {
        controller_.view().show();
    }
    pelworth::UIController& controller() { return controller_; }

  private:
    static int& offscreen(int& argc) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }

    QApplication application_;
    pelworth::StandardOutput console_;
    pelworth::MqttClient mqtt_{console_};
    pelworth::RestClient rest_{console_};
    pelworth::UIController controller_{mqtt_, rest_, console_, std::nullopt};
};
