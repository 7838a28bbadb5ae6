// pelworth itself, with a 50 ms timer on the GUI thread whose largest delay is written to the
// file named by PELWORTH_GUI_DELAY_FILE whenever it grows, for the ingest benchmarks. When
// PELWORTH_ROWS_FILE is set, the list's row count is written there twice a second.
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <fstream>

#include "app/application.h"
#include "ui/ui_controller.h"

int main(int argc, char** argv) {
    const char* report = std::getenv("PELWORTH_GUI_DELAY_FILE");
    const char* rows_report = std::getenv("PELWORTH_ROWS_FILE");
    return pelworth::run_application(argc, argv, [=](pelworth::UIController& controller) {
        auto* timer = new QTimer(&controller.view());
        auto* since = new QElapsedTimer;
        auto* largest = new qint64(0);
        since->start();
        QObject::connect(timer, &QTimer::timeout, [=] {
            const qint64 delay = since->restart() - 50;
            if (delay <= *largest || report == nullptr) return;
            *largest = delay;
            std::ofstream(report) << delay << "\n";
        });
        timer->start(50);
        if (rows_report == nullptr) return;
        auto* rows_timer = new QTimer(&controller.view());
        QObject::connect(rows_timer, &QTimer::timeout, [&controller, rows_report] {
            std::ofstream(rows_report)
                << controller.view().mqtt_message_list->model()->rowCount() << "\n";
        });
        rows_timer->start(500);
    });
}
