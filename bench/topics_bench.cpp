// The "Topics" window while TOPICS distinct topics arrive: a feeder thread hands the window one
// message on each new topic, then messages on topics already heard for three seconds, 50,000 a
// second. Three shapes: 100 sites of 1,000 units (three levels opened as they appear), every
// topic directly under one level, opened, and 30,000 topics in chains up to 200 levels deep. Prints
// the largest GUI-thread delay meanwhile, one refresh afterwards, and opening the first level
// again. With NO_TOPICS set the window stays closed, for comparison.
#include <QElapsedTimer>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "bench_window.h"
#include "gui_delay.h"

namespace {

using TopicOf = std::string (*)(int);
constexpr int MESSAGES_A_SECOND = 50'000;

std::string in_sites(int i) {
    return "plant/site-" + std::to_string(i % 100) + "/unit-" + std::to_string(i / 100) +
           "/telemetry";
}

std::string flat(int i) { return "fleet/unit-" + std::to_string(i); }

// Up to 200 levels deep: 100 branches, each a chain as deep as the topic's number says.
std::string deep(int i) {
    std::string topic = "deep/branch-" + std::to_string(i % 100);
    for (int level = 0; level < i % 199; ++level) topic += "/l" + std::to_string(level);
    return topic + "/unit-" + std::to_string(i);
}

void run(pelworth::UIController& controller, const char* shape, TopicOf topic_of, int topics) {
    controller.monitor().clear_messages();
    std::atomic<bool> fed = false;
    std::thread feeder([&] {
        const std::string payload = R"({"date": "2026-12-16 12:00:00.000", "battery": 50})";
        // Paced, as a busy broker delivers, so that the window has a core of its own.
        const auto start = std::chrono::steady_clock::now();
        const int total = topics + 3 * MESSAGES_A_SECOND;
        for (int sent = 0; sent < total; ++sent) {
            const int i = sent < topics ? sent : (sent * 7919) % topics;
            controller.mqtt_message_handler(pelworth::MqttMessage(topic_of(i), payload));
            if (sent % 1000 == 999)
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(1'000'000LL * sent / MESSAGES_A_SECOND));
        }
        fed = true;
    });
    pelworth::TopicsController& window = controller.topics();
    const bool open = !std::getenv("NO_TOPICS");
    if (open) window.show_topics();
    // Open the first levels as they appear, as a user would, so that their rows are refreshed too.
    QTimer opener;
    QObject::connect(&opener, &QTimer::timeout, [&] {
        QModelIndex level;
        for (int depth = 0; depth < 3; ++depth) {
            const QModelIndex first = window.model()->index(0, 0, level);
            if (!first.isValid()) return;
            window.tree()->expand(first);
            level = first;
        }
    });
    if (open) opener.start(200);
    const qint64 delay = largest_gui_delay_until([&] { return fed.load(); });
    feeder.join();
    opener.stop();
    std::cerr << shape << ": " << controller.monitor().topics().size() << " levels, "
              << controller.monitor().store().size() << " messages; largest GUI-thread delay "
              << delay << " ms";
    if (open) {
        QElapsedTimer clock;
        clock.start();
        window.refresh();
        std::cerr << "; one refresh afterwards " << clock.elapsed() << " ms";
        // The level with the most children, opened again and drawn.
        QTreeView* tree = window.tree();
        tree->collapseAll();
        QModelIndex widest = window.model()->index(0, 0, {});
        clock.restart();
        tree->expand(widest);
        QCoreApplication::processEvents();
        std::cerr << "; opening " << window.model()->rowCount(widest) << " rows " << clock.elapsed()
                  << " ms";
    }
    std::cerr << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const int topics = argc > 1 ? std::atoi(argv[1]) : 100'000;
    BenchWindow bench(argc, argv);
    run(bench.controller(), "100 sites of units", in_sites, topics);
    run(bench.controller(), "one flat level", flat, topics);
    run(bench.controller(), "up to 200 levels deep", deep, 30'000);
    return 0;
}
