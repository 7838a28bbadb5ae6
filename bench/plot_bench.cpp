// Plots at a million points: how long a plot takes to open on a million messages of its topic,
// how long a redraw takes at several zooms, and the window's largest GUI-thread delay while
// 200,000 messages flood in, without plots and then with two open.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "bench_window.h"
#include "gui_delay.h"

namespace {

constexpr int HISTORY = 1'000'000;
constexpr int FLOOD = 200'000;
constexpr int FLOOD_RATE = 20'000;  // messages a second, about what a broker delivers here
const std::string TOPIC = "devices/trellum/unit-1/telemetry";

pelworth::MqttMessage telemetry(int i) {
    char payload[256];
    std::snprintf(payload, sizeof payload,
                  "{\"date\": \"2026-12-16 10:00:00.%03d\", \"unit\": \"unit-1\", \"seq\": %d, "
                  "\"schedule_active\": true, \"battery\": %d.5, \"signal_strength\": -%d}",
                  i % 1000, i, 100 - i / 20000 % 100, 40 + i % 50);
    return pelworth::MqttMessage(TOPIC, payload);
}

double since_ms(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// The largest delay of a 10 ms GUI timer while FLOOD messages arrive at FLOOD_RATE, and until
// the last list refresh and the plots' last reads are done.
qint64 largest_delay_during_flood(pelworth::UIController& controller, int first) {
    std::atomic<bool> done{false};
    std::thread producer([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < FLOOD; ++i) {
            controller.mqtt_message_handler(telemetry(first + i));
            if (i % 1000 == 999)
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(1'000'000LL * (i + 1) / FLOOD_RATE));
        }
        done = true;
    });
    QElapsedTimer since_done;
    const qint64 largest = largest_gui_delay_until([&] {
        if (!done) return false;
        if (!since_done.isValid()) since_done.start();
        return since_done.elapsed() > 1500;
    });
    producer.join();
    return largest;
}

}  // namespace

int main(int argc, char** argv) {
    BenchWindow window(argc, argv);
    pelworth::UIController& controller = window.controller();
    for (int i = 0; i < HISTORY; ++i) controller.mqtt_message_handler(telemetry(i));
    controller.monitor().update_mqtt_message_list();
    QApplication::processEvents();

    QElapsedTimer opening;
    opening.start();
    pelworth::PlotWindow* plot = controller.monitor().open_plot(TOPIC, {"battery"});
    run_events_until([&] { return !plot->loading() && !plot->series().empty(); });
    plot->chart_view->viewport()->repaint();
    const double open_ms = since_ms(opening);

    const auto [first, last] = plot->span();
    double longest_redraw = 0;
    double total_redraw = 0;
    constexpr int REDRAWS = 20;
    for (int i = 0; i < REDRAWS; ++i) {
        const std::int64_t width = (last - first) >> (i % 10);
        QElapsedTimer redraw;
        redraw.start();
        plot->show_span(last - width, last);
        plot->chart_view->viewport()->repaint();
        const double ms = since_ms(redraw);
        longest_redraw = std::max(longest_redraw, ms);
        total_redraw += ms;
    }
    plot->close();
    QApplication::processEvents();

    const qint64 without_plots = largest_delay_during_flood(controller, HISTORY);
    pelworth::PlotWindow* battery = controller.monitor().open_plot(TOPIC, {"battery"});
    pelworth::PlotWindow* signal = controller.monitor().open_plot(TOPIC, {"signal_strength"});
    battery->follow_button->click();
    run_events_until([&] { return !battery->loading() && !signal->loading(); });
    // The new windows lay themselves out and paint once before the flood.
    QElapsedTimer settle;
    settle.start();
    run_events_until([&] { return settle.elapsed() > 1000; });
    const qint64 with_plots = largest_delay_during_flood(controller, HISTORY + FLOOD);

    // A member that comes and goes with every message, spread over a few seconds so that every
    // column of the plot holds values and gaps.
    constexpr int GAPPY = 40'000;
    for (int i = 0; i < GAPPY; ++i) {
        controller.mqtt_message_handler(pelworth::MqttMessage(
            "gappy", i % 2 == 0 ? R"({"date": "d", "v": )" + std::to_string(i % 97) + "}"
                                : std::string(R"({"date": "d", "v": "off"})")));
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    controller.monitor().update_mqtt_message_list();
    QElapsedTimer gappy_opening;
    gappy_opening.start();
    pelworth::PlotWindow* gappy = controller.monitor().open_plot("gappy", {"v"});
    run_events_until([&] { return !gappy->loading() && !gappy->series().empty(); });
    gappy->chart_view->viewport()->repaint();
    const double gappy_open_ms = since_ms(gappy_opening);
    // Spread over the width, so that each column holds values and gaps.
    const auto [gappy_first, gappy_last] = gappy->span();
    double gappy_redraw = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer redraw;
        redraw.start();
        gappy->show_span(gappy_first - i, gappy_last);
        gappy->chart_view->viewport()->repaint();
        gappy_redraw = std::max(gappy_redraw, since_ms(redraw));
    }

    std::printf("plot of %zu points: opened in %.0f ms (read from the store, decimated, drawn)\n",
                static_cast<std::size_t>(HISTORY), open_ms);
    std::printf(
        "redraw at %d zooms from the whole run to 1/512 of it: %.1f ms on average, %.1f "
        "ms at most\n",
        REDRAWS, total_redraw / REDRAWS, longest_redraw);
    std::printf(
        "largest GUI-thread delay during a %d-message flood at %d/s: %lld ms without "
        "plots, %lld ms with two plots open (%.2f times)\n",
        FLOOD, FLOOD_RATE, static_cast<long long>(without_plots),
        static_cast<long long>(with_plots),
        static_cast<double>(with_plots) / std::max<qint64>(without_plots, 1));
    std::printf(
        "a member that comes and goes, %d messages: %zu separate lines, opened in %.0f ms, "
        "redrawn in %.1f ms at most\n",
        GAPPY, gappy->drawn_lines().size(), gappy_open_ms, gappy_redraw);
    std::fflush(stdout);
    std::_Exit(0);
}
