/*
 * Runs the real window from a test by putting real input events and real broker traffic through it
 * and spinning the Qt event loop until the effect shows. A test fills in `settings`, calls
 * open_window, connects, and calls await_subscription before it relies on delivery; `controller`
 * points into `session` and lives no longer than that. The answer_ helpers must be called before
 * the click that opens a dialog, since their timers fire while the dialog runs.
 */
#include "support/window_fixture.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>

#include "ui/monitor/message_list_model.h"
#include "ui/window/ui_view.h"

namespace pelworth::test_support {

// Handles events while it waits, unlike a plain sleep, so work queued for the GUI thread can make
// `condition` true.
bool qt_wait_until(const std::function<bool()>& condition, int timeout_ms) {
    return QTest::qWaitFor(condition, timeout_ms);
}

// The session goes while the broker still runs: `broker` is a member and is destroyed after
// TearDown.
void WindowTest::TearDown() {
    session.reset();
    publisher.reset();
}

void WindowTest::open_window(const std::optional<std::string>& filter) {
    // Assigned even when `filter` is empty, so a filter that a test put in `settings` itself is
    // lost here.
    settings.filter = filter;
    session = std::make_unique<Session>(std::make_unique<StandardOutput>(), settings);
    controller = &session->window();
    controller->view().show();
}

void WindowTest::connect_from_command_line(const std::string& address,
                                           const std::optional<std::string>& username,
                                           const std::optional<std::string>& password) {
    Options options;
    options.address = address;
    options.username = username;
    options.password = password;
    controller->connect_to_broker_address(&options);
    // The attempt may also have ended in failure: a test that needs a connection must check
    // connected().
    ASSERT_TRUE(qt_wait_until([this] { return !controller->connection().connecting(); }, 30000));
}

void WindowTest::await_subscription() {
    ASSERT_TRUE(qt_wait_until([this] { return connected(); }));
    if (!publisher) publisher = std::make_unique<TestPublisher>(broker->port());
    // A message published before the subscription takes effect is not delivered, so a new probe
    // goes out about every 300 ms until one is listed. The window's filter must match the probe
    // topics.
    ASSERT_TRUE(qt_wait_until([this] {
        publisher->publish("probe/trellum", R"({"date": "probe"})");
        return QTest::qWaitFor([this] { return !rows().isEmpty(); }, 300);
    }));
    // The broker delivers one publisher's messages in order: once this one is listed, no probe
    // is still on its way to the list.
    publisher->publish("probe/trellum/last", R"({"date": "probe"})");
    ASSERT_TRUE(
        qt_wait_until([this] { return rows().filter("probe/trellum/last").size() == 1; }, 30000));
    controller->monitor().clear_messages();
}

QStringList WindowTest::rows() const {
    const QAbstractItemModel* model = controller->view().mqtt_message_list->model();
    QStringList out;
    // Rows are read off the GUI thread, and the list keeps the texts of a few screens: a long
    // list is read a piece at a time.
    constexpr int PIECE = 256;
    for (int first = 0; first < model->rowCount(); first += PIECE) {
        QStringList piece;
        // Reading an unread row gives the placeholder, so the whole piece is read again until none
        // is left. With 600 rows the pieces are 0-255, 256-511 and 512-599.
        const bool read = qt_wait_until([&] {
            piece.clear();
            for (int row = first; row < std::min(first + PIECE, model->rowCount()); ++row)
                piece << model->index(row, 0).data().toString();
            return !piece.contains(QString::fromUtf16(MessageListModel::UNREAD_ROW));
        });
        // The piece is kept even so, so that positions in the result still match row numbers.
        if (!read) ADD_FAILURE() << "rows " << first << " on were never read";
        out << piece;
    }
    return out;
}

QString WindowTest::row_text(int row) const {
    // A plain model index does not follow its row: messages that arrive on top during the wait
    // would put another message at this number.
    const QModelIndex index = controller->view().mqtt_message_list->model()->index(row, 0);
    QString text;
    if (!qt_wait_until([&] {
            text = index.data().toString();
            return text != QString::fromUtf16(MessageListModel::UNREAD_ROW);
        }))
        ADD_FAILURE() << "row " << row << " was never read";
    return text;
}

QStringList WindowTest::right_click_row(int row, const QString& choose) {
    QStringList offered;
    QListView* list = controller->view().mqtt_message_list;
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    // Set before the event is sent, because the menu holds up sendEvent until it closes; the timer
    // fires meanwhile and fills `offered`. With no menu open the result is empty.
    QTimer::singleShot(50, [&offered, choose] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* action : menu->actions()) offered << action->text();
        menu->close();
        for (QAction* action : menu->actions())
            if (action->text() == choose) action->trigger();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    return offered;
}

void WindowTest::click_row(int row, Qt::KeyboardModifiers modifiers) {
    QListView* list = controller->view().mqtt_message_list;
    // The rectangle is in viewport coordinates, so the row must be scrolled into view for the
    // click to reach it.
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
}

// Looks again every 10 ms, with no deadline, until a connect dialog is visible. `act` is copied
// into the timer because this call returns long before it runs.
void WindowTest::answer_dialog(std::function<void(MqttConnectDialog&)> act) {
    QTimer::singleShot(10, [act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = dynamic_cast<MqttConnectDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible()) {
                act(*dialog);
                return;
            }
        }
        answer_dialog(act);
    });
}

void WindowTest::answer_file_dialog(const QString& path) {
    QTimer::singleShot(10, [path] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                // Typed, as a user would: selectFile leaves the name field alone while it has
                // the focus, and the accept then opens the folder rather than choosing the file.
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                // Rejecting closes the dialog, so the code that opened it can go on and the test
                // fails instead of hanging.
                if (name == nullptr) {
                    ADD_FAILURE() << "the file dialog has no file name field";
                    dialog->reject();
                    return;
                }
                name->setText(path);
                // Called by name because QFileDialog declares accept as protected.
                QMetaObject::invokeMethod(dialog, "accept");
                return;
            }
        answer_file_dialog(path);
    });
}

void WindowTest::answer_input(const QString& text) {
    QTimer::singleShot(10, [text] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* input = qobject_cast<QInputDialog*>(widget);
            if (input != nullptr && input->isVisible()) {
                input->setTextValue(text);
                input->accept();
                return;
            }
        }
        answer_input(text);
    });
}

void WindowTest::connect_through_dialog(const QString& address, const QString& username,
                                        const QString& password) {
    answer_dialog([=](MqttConnectDialog& dialog) {
        dialog.address->setText(address);
        dialog.username->setText(username);
        dialog.password->setText(password);
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    click(controller->view().mqtt_broker_address_submit_button);
    ASSERT_TRUE(qt_wait_until([this] { return !controller->connection().connecting(); }, 30000));
}

// `seen` is captured by reference, which works because the click does not return until the dialog
// has been closed.
QString WindowTest::dialog_opening_address() {
    QString seen;
    answer_dialog([&seen](MqttConnectDialog& dialog) {
        seen = dialog.address->text();
        dialog.reject();
    });
    click(controller->view().mqtt_broker_address_submit_button);
    return seen;
}

}  // namespace pelworth::test_support
