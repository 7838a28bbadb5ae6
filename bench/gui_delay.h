#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <functional>

// Runs the event loop until `finished` says so, checking every 5 ms; unlike a loop of
// processEvents it does not spin, so it takes no core from the work being measured.
inline void run_events_until(const std::function<bool()>& finished) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (finished()) loop.quit();
    });
    check.start(5);
    loop.exec();
}

// Runs the event loop until `done`, and returns the largest delay of a 10 ms GUI timer meanwhile.
inline qint64 largest_gui_delay_until(const std::function<bool()>& done) {
    qint64 largest = 0;
    QElapsedTimer since;
    since.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { largest = std::max(largest, since.restart() - 10); });
    probe.start(10);
    run_events_until(done);
    return std::max(largest, since.restart() - 10);
}
