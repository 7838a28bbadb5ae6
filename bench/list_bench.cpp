// Fills the window's controller with 1,000,000 messages while the list refreshes, and reports
// how long the GUI thread was held and the memory kept per message.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "bench_window.h"

namespace {

constexpr int MESSAGES = 1'000'000;
// Handed over in one go, so that a single list refresh has all of them to insert.
constexpr int EXTRA_FOR_ONE_TICK = 100'000;

// Reads the status file word by word until the key VmRSS:, whose number is in kB. Gives 0 when the
// file can't be read or has no such key.
long resident_kilobytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        // Drops the rest of a line whose key is not the wanted one, so the next word read is again
        // a key.
        status.ignore(256, '\n');
    }
    return 0;
}

// Message 1234 carries the time 10:00:00.234, unit-02, seq 1234, battery 34.5 and signal strength
// -74, on the topic of unit-2: the topic has the unit number without the leading zero.
pelworth::MqttMessage telemetry(int i) {
    char payload[256];
    std::snprintf(payload, sizeof payload,
                  "{\"date\": \"2026-12-15 10:00:00.%03d\", \"unit\": \"unit-%02d\", \"seq\": %d, "
                  "\"schedule_active\": true, \"battery\": %d.5, \"signal_strength\": -%d}",
                  i % 1000, i % 8, i, i % 100, 40 + i % 50);
    return pelworth::MqttMessage("devices/trellum/unit-" + std::to_string(i % 8) + "/telemetry",
                                 payload);
}

}  // namespace

int main(int argc, char** argv) {
    BenchWindow window(argc, argv);
    pelworth::UIController& controller = window.controller();
    // Taken once the window is up, so that the memory of Qt and the empty window stays out of the
    // figure per message.
    const long before_kb = resident_kilobytes();

    qint64 longest_gap_ms = 0;
    QElapsedTimer since_last;
    since_last.start();
    QTimer probe;
    // The gap includes the timer's own 10 ms, so a thread that is never held still shows about 10.
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { longest_gap_ms = std::max(longest_gap_ms, since_last.restart()); });
    probe.start(10);

    // Written by the producer alone and read after the join, so it needs no atomic, unlike the
    // flag that the GUI thread polls meanwhile.
    std::size_t payload_bytes = 0;
    std::atomic<bool> streamed{false};
    QElapsedTimer streaming;
    streaming.start();
    std::thread producer([&] {
        for (int i = 0; i < MESSAGES; ++i) {
            const pelworth::MqttMessage message = telemetry(i);
            payload_bytes += message.topic.size() + message.payload.size();
            controller.mqtt_message_handler(message);
        }
        streamed = true;
    });
    // Handing over the last message is not enough: the rows appear only as the event loop runs, so
    // it turns until the model has them all.
    while (!streamed || controller.view().mqtt_message_list->model()->rowCount() < MESSAGES)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    producer.join();
    const qint64 stream_ms = streaming.elapsed();
    // Read before the extra messages below, since the growth is divided by MESSAGES alone.
    const long after_kb = resident_kilobytes();

    // Runs on the GUI thread without returning to the event loop, so no timer of this thread can
    // fire before the timed refresh.
    for (int i = 0; i < EXTRA_FOR_ONE_TICK; ++i) controller.mqtt_message_handler(telemetry(i));
    QElapsedTimer tick;
    tick.start();
    controller.monitor().update_mqtt_message_list();
    const double tick_ms = static_cast<double>(tick.nsecsElapsed()) / 1e6;
    QElapsedTimer relayout;
    relayout.start();
    QApplication::processEvents();
    // A second pass for work, such as a repaint, that the first leaves pending.
    QApplication::processEvents();
    const double relayout_ms = static_cast<double>(relayout.nsecsElapsed()) / 1e6;
    QElapsedTimer scroll;
    scroll.start();
    controller.view().mqtt_message_list->scrollToBottom();
    // Lets the view paint at the bottom before it is sent back up.
    QApplication::processEvents();
    controller.view().mqtt_message_list->scrollToTop();
    QApplication::processEvents();
    const double scroll_ms = static_cast<double>(scroll.nsecsElapsed()) / 1e6;

    std::printf("%d messages listed in %.1f s (%.0f messages/s through the intake)\n", MESSAGES,
                static_cast<double>(stream_ms) / 1000,
                MESSAGES * 1000.0 / static_cast<double>(stream_ms));
    std::printf("longest GUI-thread stall while rows streamed in: %lld ms\n",
                static_cast<long long>(longest_gap_ms));
    std::printf("one list refresh inserting %d rows above %d: %.1f ms\n", EXTRA_FOR_ONE_TICK,
                MESSAGES, tick_ms);
    std::printf("the view's relayout and repaint after that refresh: %.1f ms\n", relayout_ms);
    std::printf("scroll to the last row and back with %d rows: %.1f ms\n",
                MESSAGES + EXTRA_FOR_ONE_TICK, scroll_ms);
    std::printf(
        "resident memory per retained message: %.0f bytes (topic + payload %.0f bytes, "
        "kept in the store file)\n",
        (after_kb - before_kb) * 1024.0 / MESSAGES, static_cast<double>(payload_bytes) / MESSAGES);
    // _Exit neither flushes stdio nor runs destructors, so the text must go out first.
    std::fflush(stdout);
    std::_Exit(0);
}
