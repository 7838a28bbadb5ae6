#pragma once

#include <QApplication>

#include "app/session.h"

// The real window on the offscreen platform, built as the program builds it but without the log,
// for benchmarks that hand messages to the controller themselves.
class BenchWindow {
  public:
    BenchWindow(int& argc, char** argv) : application_(offscreen(argc), argv) {
        session_.window().view().show();
    }
    pelworth::UIController& controller() { return session_.window(); }

  private:
    static int& offscreen(int& argc) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return argc;
    }

    QApplication application_;
    pelworth::Session session_{std::make_unique<pelworth::StandardOutput>(),
                               {.log = pelworth::LogMode::off}};
};
