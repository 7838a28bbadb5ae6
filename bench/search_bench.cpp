// Search over the window's store: MESSAGES telemetry messages of about 260 bytes are kept (their
// file in the page cache, as after a run), then a plain-text search and a member condition are
// typed into "Search messages"; prints how long a plain read of the kept bytes takes, then how long
// each search took, how many matched, and the largest GUI-thread delay meanwhile.
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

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
    // The floor: reading every kept byte once, as the search does, with two threads and no test.
    for (int run = 0; run < 2; ++run) {
        const pelworth::MessageStore& store = controller.monitor().store();
        const std::atomic<bool> cancelled = false;
        std::atomic<std::size_t> ones = 0;
        const auto read = [&](std::size_t from, std::size_t to) {
            store.visit_slices(
                from, to,
                [&](const pelworth::MessageStore::Slice& slice) {
                    if (std::memchr(slice.bytes.data(), 1, slice.bytes.size()) != nullptr) ++ones;
                },
                cancelled);
        };
        QElapsedTimer clock;
        clock.start();
        std::thread helper(read, store.size() / 2, store.size());
        read(0, store.size() / 2);
        helper.join();
        if (run == 1) std::cerr << "a plain read of the kept bytes: " << clock.elapsed() << " ms\n";
    }
    QLineEdit* entry = controller.view().mqtt_search_entry;
    std::vector<const char*> queries{"unit-07", R"(battery < 20 and mode == "dock")",
                                     "position.lat > 52.99 or exists(alarm)"};
    if (argc > 2) queries.assign(argv + 2, argv + argc);
    for (const char* query : queries) {
        // A first run reads the store's file into the page cache; the median of five more is
        // given, with the quickest and slowest, since a shared machine's runs vary.
        std::vector<qint64> times;
        qint64 delay = 0;
        for (int run = 0; run < 6; ++run) {
            entry->setText(query);
            QElapsedTimer clock;
            clock.start();
            emit entry->returnPressed();
            const qint64 held =
                largest_gui_delay_until([&] { return !controller.search().searching(); });
            if (run == 0) continue;
            times.push_back(clock.elapsed());
            delay = std::max(delay, held);
        }
        std::sort(times.begin(), times.end());
        std::cerr << "search " << query << ": " << times[2] << " ms (" << times.front() << " to "
                  << times.back() << "), "
                  << controller.view().mqtt_message_list->model()->rowCount()
                  << " match; largest GUI-thread delay " << delay << " ms\n";
    }
    return 0;
}
