// Search over the window's store: MESSAGES telemetry messages of about 260 bytes are kept (their
// file in the page cache, as after a run), then a plain-text search and a member condition are
// typed into "Search messages"; prints how long each took, how many matched, and the largest
// GUI-thread delay meanwhile.
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bench_window.h"
#include "gui_delay.h"
#include "telemetry.h"

int main(int argc, char** argv) {
    const int messages = argc > 1 ? std::atoi(argv[1]) : 10'000'000;
    BenchWindow bench(argc, argv);
    pelworth::UIController& controller = bench.controller();
    std::size_t bytes = 0;
    for (int i = 0; i < messages; ++i) {
        const pelworth::MqttMessage message = telemetry_message(i);
        bytes += message.payload.size() + message.topic.size();
        controller.mqtt_message_handler(message);
    }
    controller.monitor().update_mqtt_message_list();
    std::cerr << messages << " messages kept, " << bytes / messages
              << " bytes of topic and payload each\n";
    QLineEdit* entry = controller.view().mqtt_search_entry;
    for (const char* query : {"unit-07", R"(battery < 20 and mode == "dock")",
                              "position.lat > 52.99 or exists(alarm)"}) {
        // A first run reads the store's file into the page cache; the second is measured.
        for (int run = 0; run < 2; ++run) {
            entry->setText(query);
            QElapsedTimer clock;
            clock.start();
            emit entry->returnPressed();
            const qint64 delay =
                largest_gui_delay_until([&] { return !controller.search().searching(); });
            if (run == 0) continue;
            std::cerr << "search " << query << ": " << clock.elapsed() << " ms, "
                      << controller.view().mqtt_message_list->model()->rowCount()
                      << " match; largest GUI-thread delay " << delay << " ms\n";
        }
    }
    return 0;
}
