#pragma once

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/session.h"
#include "support/test_broker.h"
#include "support/test_publisher.h"
#include "ui/shell/ui_controller.h"

namespace pelworth::test_support {

// The real window on Qt's offscreen platform, driven by clicks, with a real broker behind it.
class WindowTest : public ::testing::Test {
  protected:
    void TearDown() override;

    // Builds the session (and with it the window) from `settings`, as the program does.
    void open_window(const std::optional<std::string>& filter = std::nullopt);
    // Connects as the command line would, and waits for the attempt's outcome.
    void connect_from_command_line(const std::string& address,
                                   const std::optional<std::string>& username = {},
                                   const std::optional<std::string>& password = {});
    // Waits until the broker delivers to the window, then lets the list settle empty.
    void await_subscription();

    QStringList rows() const;
    // One row's text, once it has been read.
    QString row_text(int row) const;
    QString status_line() const { return controller->view().application_status_label->text(); }
    QString connection_label() const {
        return controller->view().mqtt_connection_status_label->text();
    }
    QString status_area() const { return controller->view().status_list_text->toPlainText(); }
    bool connected() const { return session->mqtt().connected(); }
    MqttClient& mqtt() { return session->mqtt(); }
    static QColor colour_of(const QLabel* label) {
        return label->palette().color(QPalette::WindowText);
    }

    void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void click_row(int row, Qt::KeyboardModifiers modifiers = {});
    // Right-clicks the row and chooses `choose` in its menu; returns what the menu offered.
    QStringList right_click_row(int row, const QString& choose);
    // Answers the connect dialog, once it is open, by running `act` on it.
    static void answer_dialog(std::function<void(MqttConnectDialog&)> act);
    // Opens the dialog with the button and confirms it with these texts; waits for the outcome.
    void connect_through_dialog(const QString& address, const QString& username = {},
                                const QString& password = {});
    // Answers the next file dialog with `path`, once it is open.
    static void answer_file_dialog(const QString& path);
    // Answers the next text input dialog (a name to give) with `text`, once it is open.
    static void answer_input(const QString& text);
    // The address text that the dialog opens with, read and then cancelled.
    QString dialog_opening_address();

    std::unique_ptr<TestBroker> broker = std::make_unique<TestBroker>();
    std::unique_ptr<TestPublisher> publisher;
    // Set before the window opens. Without the log unless a test asks for it, so that no test
    // writes a file it does not look at.
    SessionSettings settings{.log = LogMode::off};
    std::unique_ptr<Session> session;
    UIController* controller = nullptr;
};

bool qt_wait_until(const std::function<bool()>& condition, int timeout_ms = 10000);

}  // namespace pelworth::test_support
