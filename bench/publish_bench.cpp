// Repeat from the publish window: messages at QoS 0 to a local broker, as fast as the window
// sends them, with the window live and every message coming back through the subscription
// (echo, list). Prints, on standard error, the rate and the largest GUI-thread delay meanwhile.
#include <QElapsedTimer>
#include <cstdlib>
#include <iostream>

#include "bench_window.h"
#include "gui_delay.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: publish_bench PORT [MESSAGES]\n";
        return 2;
    }
    const int messages = argc > 2 ? std::atoi(argv[2]) : 200'000;
    BenchWindow bench(argc, argv);
    pelworth::UIController& controller = bench.controller();
    pelworth::Options options;
    options.address = std::string("127.0.0.1:") + argv[1];
    controller.connect_to_broker_address(&options);
    run_events_until([&] { return !controller.connection().connecting(); });

    pelworth::PublishWindow& window = controller.publishing().open_window();
    window.topic->setText("bench/publish");
    window.payload->setPlainText(
        R"({"date": "{{now}}", "unit": "unit-1", "seq": {{seq}}, "battery": {{random:0:100}}})");
    window.fill_in->setChecked(true);
    window.qos->setCurrentIndex(0);
    window.repeat_count->setValue(messages);
    window.repeat_interval->setValue(0);
    window.publish->click();
    // Sent means that every message has left for the broker; the bench also waits until each has
    // come back into the list.
    const pelworth::MessageStore& store = controller.monitor().store();
    const std::size_t listed_before = store.size();
    QElapsedTimer clock;
    clock.start();
    const qint64 delay = largest_gui_delay_until([&] {
        return window.publish->isEnabled() &&
               store.size() >= listed_before + static_cast<std::size_t>(messages);
    });
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    // Standard output carries the echo of every message.
    std::cerr << window.outcome->text().toStdString() << "\n"
              << "back in the list after " << seconds << " s ("
              << static_cast<long long>(messages / seconds) << " a second)\n"
              << "largest GUI-thread delay: " << delay << " ms\n";
    const bool sent_all = window.outcome->text().startsWith(QString("Sent %1 ").arg(messages));
    return sent_all ? 0 : 1;
}
