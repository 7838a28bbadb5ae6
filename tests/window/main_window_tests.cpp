/*
 * Checks the main window's widgets, message list, status line and accessibility against what a
 * user would see, without connecting to the broker. Messages go straight into the controller's
 * handler, and the tests then spin the event loop, or call update_mqtt_message_list themselves,
 * before they look at the model. The newest message is row 0, so a message's row number grows as
 * others arrive. Row texts are read in the background, which is why most comparisons go through
 * row_text or rows, which wait for them. Anything in `settings` has to be set before open_window.
 */
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>

#include "core/rest/rest_client.h"
#include "support/file_size_limit.h"
#include "support/window_fixture.h"
#include "ui/monitor/message_list_model.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// Length of the tail that ends a row's text. The tests take the tail from the row itself, as they
// cannot predict it.
constexpr int ID_LENGTH = 36;

// Each test opens the window itself, some after setting what it opens with.
class MainWindow : public WindowTest {};

TEST_F(MainWindow, OpensAsTheViewAndTheControllerLeaveIt) {
    open_window();
    UIView& view = controller->view();
    EXPECT_EQ(view.windowTitle(), "Halvoric Trellum Test Toolkit (Professional Edition)");
    EXPECT_EQ(view.notebook->currentIndex(), 0);
    EXPECT_EQ(view.notebook->tabText(0), "Halvoric MQTT Client");
    EXPECT_EQ(view.notebook->tabText(1), "Halvoric REST Client");
    EXPECT_FALSE(view.mqtt_live_status_button->isEnabled());
    EXPECT_EQ(view.mqtt_filter_entry->text(), "#");
    EXPECT_EQ(connection_label(), "Disconnected");
    EXPECT_EQ(colour_of(view.mqtt_connection_status_label), QColor(Qt::red));
    // Left by building the window; start_application replaces it with the welcome text checked
    // below.
    EXPECT_EQ(status_line(), "ERROR:  Broker connection dropped!");
    EXPECT_EQ(view.response_status->text(), "");
    EXPECT_EQ(view.request_base_url_entry->text(),
              QString::fromStdString(session->rest().get_base_url()));
    QStringList radio_texts;
    QString checked;
    // The expected order below is that in which findChildren returns the buttons, so it depends on
    // how the view builds them.
    for (auto* button : view.findChildren<QRadioButton*>()) {
        radio_texts << button->text();
        if (button->isChecked()) checked = button->text();
    }
    EXPECT_EQ(radio_texts, (QStringList{"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"}));
    EXPECT_EQ(checked, "GET");
    // The untouched body reads as a lone newline, not as an empty string.
    EXPECT_EQ(read_text(view.request_body), "\n");

    // start_application runs the event loop and returns once the window has closed, so the checks
    // are scheduled beforehand, and close() is what lets the test end.
    QTimer::singleShot(50, [&] {
        EXPECT_EQ(status_line(),
                  "Welcome to the Halvoric MQTT Client.  Click 'Connect To Broker' to begin!");
        EXPECT_EQ(colour_of(view.application_status_label), QColor(Qt::gray));
        view.close();
    });
    controller->start_application();
}

// A topic of 65,535 bytes: its row holds it whole, is as wide as its characters, and its far end
// is drawn when the list is scrolled there.
TEST_F(MainWindow, ARowWithAHugeTopicHoldsItWholeAndDrawsWhatIsShown) {
    open_window();
    // 65,535 bytes is the most an MQTT string can hold. The "Z" marks the end, so a topic cut
    // short would be noticed.
    const std::string topic = std::string(65534, 't') + "Z";
    controller->mqtt_message_handler(MqttMessage(topic, R"({"date": "d"})"));
    QListView* list = controller->view().mqtt_message_list;
    ASSERT_TRUE(qt_wait_until([&] { return list->model()->rowCount() == 1; }));
    const QString row = row_text(0);
    // The date is padded to 30 characters (1 + 29 spaces), the topic follows without padding, and
    // the id ends the row: 30 + 65,535 + 36 = 65,601 characters.
    EXPECT_EQ(row, QString("d") + QString(29, ' ') + QString::fromStdString(topic) +
                       row.right(ID_LENGTH));
    const int advance = list->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    // The list may learn the row's width after its text, so this waits. At 8 pixels a character
    // the row must be at least 524,808 pixels wide.
    ASSERT_TRUE(qt_wait_until([&] {
        return list->visualRect(list->model()->index(0, 0)).width() >= row.size() * advance;
    }));
    // Made from a grab of the same viewport so that size and format agree, then filled with the
    // background colour: a later grab differs from it only if something was drawn.
    const QImage blank = [&] {
        QImage image = list->viewport()->grab().toImage();
        image.fill(list->viewport()->palette().color(QPalette::Base));
        return image;
    }();
    // The far left shows the date and the start of the topic, the far right the end of the row.
    for (const int at : {0, list->horizontalScrollBar()->maximum()}) {
        list->horizontalScrollBar()->setValue(at);
        const QImage shown = list->viewport()->grab().toImage();
        EXPECT_NE(shown, blank) << "nothing drawn at " << at;
    }
}

TEST_F(MainWindow, TheFilterAndEndpointEntriesKeepTheirSelectionWhenTheFocusMoves) {
    open_window();
    UIView& view = controller->view();
    // A widget gets the keyboard focus only in an active window, so the focus checks below would
    // time out without this.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    view.mqtt_filter_entry->setFocus();
    ASSERT_TRUE(qt_wait_until([&] { return view.mqtt_filter_entry->hasFocus(); }));
    view.mqtt_filter_entry->selectAll();
    view.status_list_text->setFocus();
    ASSERT_TRUE(qt_wait_until([&] { return !view.mqtt_filter_entry->hasFocus(); }));
    EXPECT_EQ(view.mqtt_filter_entry->selectedText(), "#");

    view.notebook->setCurrentIndex(1);
    view.request_url_entry->setText("devices/7");
    view.request_url_entry->setFocus();
    ASSERT_TRUE(qt_wait_until([&] { return view.request_url_entry->hasFocus(); }));
    // Position 8 of "devices/7" is the "7". Selecting a part shows that the selection is kept as
    // it was, not replaced by the whole text.
    view.request_url_entry->setSelection(8, 1);
    view.request_body->setFocus();
    ASSERT_TRUE(qt_wait_until([&] { return !view.request_url_entry->hasFocus(); }));
    EXPECT_EQ(view.request_url_entry->selectedText(), "7");
}

// The endpoint entry is 80 characters wide whenever the window has room, and gives up width
// first when it has not.
TEST_F(MainWindow, TheEndpointEntryIsEightyCharactersWideWhenThereIsRoom) {
    open_window();
    UIView& view = controller->view();
    view.notebook->setCurrentIndex(1);
    QLineEdit* entry = view.request_url_entry;
    // Computed from the font in use, since the pixel widths differ between machines: at 8 pixels a
    // digit, 80 characters come to 650 pixels and 20 to 170.
    const int eighty = entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 80 + 10;
    const int twenty = entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 20 + 10;
    view.resize(1700, 500);
    EXPECT_TRUE(qt_wait_until([&] { return entry->width() == eighty; })) << entry->width();
    view.resize(1000, 500);
    EXPECT_TRUE(qt_wait_until([&] { return entry->width() < eighty; })) << entry->width();
    // The entry shrinks, but not below 20 characters.
    EXPECT_GE(entry->width(), twenty);
    // Checked while the window is narrow: the base URL keeps its 30 characters and the endpoint
    // entry is the one to give way.
    EXPECT_EQ(
        view.request_base_url_entry->width(),
        view.request_base_url_entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 30 + 10);
}

// A hundred thousand rows fed in as the network thread would: keys, clicks, scrolling, the
// selection as rows arrive above it, and what a screen reader reads.
TEST_F(MainWindow, ALongListBehavesAsAShortOne) {
    open_window();
    QListView* list = controller->view().mqtt_message_list;
    controller->view().show();
    // Attached before the first row arrives so that it checks the inserts too; in Fatal mode an
    // inconsistent model aborts the run.
    QAbstractItemModelTester tester(list->model(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Message `seq` has the date "d<seq>" and one of three topics. The list is updated by a direct
    // call, so the rows are there when feed returns.
    const auto feed = [&](int first, int count) {
        for (int seq = first; seq < first + count; ++seq)
            controller->mqtt_message_handler(MqttMessage(
                "unit/" + std::to_string(seq % 3), R"({"date": "d)" + std::to_string(seq) + "\"}"));
        controller->monitor().update_mqtt_message_list();
        QApplication::processEvents();
    };
    // The date is the text up to the first space; row_text waits until the row has been read.
    const auto date_of = [this](const QModelIndex& index) {
        return row_text(index.row()).section(' ', 0, 0);
    };
    feed(0, 100'000);
    ASSERT_EQ(list->model()->rowCount(), 100'000);
    // Newest first: of 100,000 rows, row 0 holds d99999 and row 99,999 holds d0.
    EXPECT_EQ(date_of(list->indexAt(QPoint(5, 2))), "d99999");

    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(date_of(list->currentIndex()), "d0");
    // End went to row 99,999 and Up goes to 99,998, so Page Up must land above that, on a row that
    // is wholly in view.
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_PageUp);
    const QModelIndex paged = list->currentIndex();
    EXPECT_LT(paged.row(), 99'998);
    const QRect paged_rect = list->visualRect(paged);
    EXPECT_TRUE(paged_rect.top() >= 0 && paged_rect.bottom() < list->viewport()->height());

    const QModelIndex bottom = list->model()->index(99'999, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(bottom).topLeft());
    EXPECT_EQ(list->selectionModel()->selectedIndexes(), QModelIndexList{bottom});
    ASSERT_TRUE(qt_wait_until([&] { return status_area().endsWith("d0\n"); }));

    // Ten rows arrive on top, so the selected message moves from row 99,999 to 100,009. The
    // selection must follow the message, not the row number.
    feed(100'000, 10);
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 100'009);
    EXPECT_EQ(date_of(selected.front()), "d0");
    // Refreshes the status from the selection. Row 99,999 now holds d10, so a status that went by
    // the old row number would end differently.
    controller->monitor().status_area().update_message_status();
    EXPECT_TRUE(status_area().endsWith("d0\n"));

    // Row 0 has to be on screen for its accessible rectangle to meet the viewport below.
    list->scrollToTop();
    QAccessibleInterface* screen_reader = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(screen_reader, nullptr);
    EXPECT_EQ(screen_reader->role(), QAccessible::List);
    EXPECT_EQ(screen_reader->childCount(), 100'010);
    QAccessibleInterface* first_row = screen_reader->child(0);
    ASSERT_NE(first_row, nullptr);
    // Read before the accessible name is asked for, so that the name is not compared while the row
    // still shows its placeholder.
    const QString first_text = row_text(0);
    EXPECT_EQ(first_row->text(QAccessible::Name), first_text);
    // Accessible rectangles are in screen coordinates, so the viewport's rectangle is moved there
    // first.
    EXPECT_TRUE(first_row->rect().intersects(
        list->viewport()->rect().translated(list->viewport()->mapToGlobal(QPoint(0, 0)))));
}

// A row that cannot be read at once (its date lies beyond the part read first, in a payload too
// large to parse on the GUI thread) shows a placeholder, then its text, announced to the view; a
// clear drops the rows still on their way.
TEST_F(MainWindow, RowsNotYetReadShowAPlaceholderAndFillIn) {
    open_window();
    QAbstractItemModel* model = controller->view().mqtt_message_list->model();
    // The padding comes before the date, which puts the date 100,000 characters into the payload.
    controller->mqtt_message_handler(MqttMessage(
        "t/late", R"({"pad": ")" + std::string(100'000, 'p') + R"(", "date": "late"})"));
    // Enough rows above it that it lies far below the screen, so that nothing has read it yet.
    for (int i = 0; i < 300; ++i)
        controller->mqtt_message_handler(
            MqttMessage("t/" + std::to_string(i), R"({"date": "d)" + std::to_string(i) + "\"}"));
    ASSERT_TRUE(qt_wait_until([&] { return model->rowCount() == 301; }));
    EXPECT_EQ(row_text(0).section(' ', 0, 0), "d299");
    // Set up before the oldest row is first asked for, so that its announcement cannot be missed.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    const QModelIndex oldest = model->index(300, 0);
    // This first look gets the placeholder and asks for the text; the wait below looks again until
    // it has come.
    EXPECT_EQ(oldest.data().toString(), QString::fromUtf16(MessageListModel::UNREAD_ROW));
    ASSERT_TRUE(qt_wait_until([&] { return oldest.data().toString().startsWith("late "); }));
    // One signal may cover a range of rows, so any range that includes row 300 counts.
    EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [](const QList<QVariant>& signal) {
        return signal[0].toModelIndex().row() <= 300 && signal[1].toModelIndex().row() >= 300;
    }));

    // A row on its way when the list is cleared must not show up as the message that takes its
    // place.
    controller->monitor().clear_messages();
    controller->mqtt_message_handler(
        MqttMessage("t/late", R"({"pad": ")" + std::string(100'000, 'q') + R"(", "date": "old"})"));
    // Lists the message without turning the event loop, so the next check sees the row before an
    // answer can have come.
    controller->monitor().update_mqtt_message_list();
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->index(0, 0).data().toString(),
              QString::fromUtf16(MessageListModel::UNREAD_ROW));
    // The ask goes to the reader once the event loop turns.
    QCoreApplication::processEvents();
    // Cleared with the read of "old" under way. The next message takes the same row 0, where a
    // late answer would put the wrong text.
    controller->monitor().clear_messages();
    controller->mqtt_message_handler(MqttMessage("t/new", R"({"date": "new"})"));
    ASSERT_TRUE(qt_wait_until([&] { return model->rowCount() == 1; }));
    const QStringList listed = rows();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed[0].startsWith("new ")) << listed[0].toStdString();
}

// A store that cannot grow stops the list, says so once, and the window goes on.
TEST_F(MainWindow, AFullStoreStopsTheListAndSaysSoOnce) {
    open_window();
    const QAbstractItemModel* model = controller->view().mqtt_message_list->model();
    // Each message takes about 100 kB, so thirty come to some 3 MB and cannot fit in a file of 1
    // MiB, which has room for about ten.
    const MqttMessage big("t", R"({"date": "d", "pad": ")" + std::string(100'000, 'x') + "\"}");
    {
        // The inner block ends the limit's life before the window is examined.
        FileSizeLimit limit(1024 * 1024);
        for (int i = 0; i < 30; ++i) controller->mqtt_message_handler(big);
    }
    const QString full =
        "ERROR:  The message list is full: new messages are still logged and echoed, but no "
        "longer listed.";
    ASSERT_TRUE(qt_wait_until([&] { return status_line() == full; }));
    ASSERT_TRUE(qt_wait_until([&] { return model->rowCount() > 0; }));
    const int listed = model->rowCount();
    EXPECT_LT(listed, 30);
    // Serves as a marker: if the error were shown a second time, it would replace this text.
    controller->status_line().show("later");
    controller->mqtt_message_handler(big);
    // Whatever the handler posted to the window has been shown once the event loop has turned.
    QCoreApplication::processEvents();
    // Would list the last message if it had been stored. The count must stay as it was although
    // the limit object is gone: a full list stays stopped.
    controller->monitor().update_mqtt_message_list();
    EXPECT_EQ(model->rowCount(), listed);
    EXPECT_EQ(status_line(), "later");
    // What was listed before the store filled up can still be read.
    EXPECT_TRUE(row_text(0).startsWith("d "));
}

// Screen readers find a result label by its name and read the text it shows; a masked header
// value reads as its dots, as a password entry does.
TEST_F(MainWindow, ScreenReadersReadResultsAsShownAndSecretsMasked) {
    open_window();
    UIView& view = controller->view();
    RequestPanel& panel = controller->rest_tab().panel();
    const auto read = [](QWidget* widget, QAccessible::Text part) {
        return QAccessible::queryAccessibleInterface(widget)->text(part);
    };
    const std::vector<std::pair<QLabel*, QString>> labels = {
        {view.mqtt_recording_label, "Recording Status"},
        {&controller->rest_tab().timing(), "Response Timing"},
        {panel.history_note, "History Note"},
        {controller->publishing().open_window().outcome, "Outcome"},
        {controller->publishing().open_window().payload_note, "Payload Note"},
        {view.application_status_label, "Status Line"},
    };
    for (const auto& [label, name] : labels) {
        SCOPED_TRACE(name.toStdString());
        set_label(label, "Acknowledged by the broker in 2 ms", Colour::green);
        EXPECT_EQ(read(label, QAccessible::Name), name);
        EXPECT_EQ(read(label, QAccessible::Description), "Acknowledged by the broker in 2 ms");
        // Set on the label directly, without set_label: the description must follow the text by
        // this route too, while the name stays the same.
        label->setText("then this");
        EXPECT_EQ(read(label, QAccessible::Description), "then this");
    }

    struct Row {
        HeaderRow header;
        QString read_as;
    };
    // One dot stands for each character: "ak-456" gives 6, "Bearer abc" 10, and "id-${TRACE}" 11,
    // its variable included. A value that is nothing but a variable, as in X-Token, is read as
    // written, and so is the Accept value.
    const std::vector<Row> rows = {
        {{"X-Auth-Key", "ak-456", true}, QString(6, QChar(0x2022))},
        {{"Authorization", "Bearer abc", true}, QString(10, QChar(0x2022))},
        {{"X-Trace", "id-${TRACE}", true}, QString(11, QChar(0x2022))},
        {{"X-Token", "${TOKEN}", true}, "${TOKEN}"},
        {{"Accept", "application/json", true}, "application/json"},
    };
    for (const Row& row : rows) panel.add_header_row(row.header);
    QAccessibleTableInterface* table =
        QAccessible::queryAccessibleInterface(panel.headers)->tableInterface();
    ASSERT_NE(table, nullptr);
    // Column 1 holds the header's name and column 2 its value. Rows are matched from 0, which
    // counts on the panel having no headers of its own at the start.
    for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
        EXPECT_EQ(table->cellAt(i, 2)->text(QAccessible::Name), rows[i].read_as) << i;
        EXPECT_EQ(table->cellAt(i, 1)->text(QAccessible::Name),
                  QString::fromStdString(rows[i].header.name));
    }
}

// A status too long for the footer beside a recording's label ends with "…" where the room runs
// out rather than losing its start; the whole of it is its tooltip and what a screen reader reads.
TEST_F(MainWindow, AStatusTooLongForTheFooterEndsWhereTheRoomDoes) {
    open_window();
    UIView& view = controller->view();
    QLabel* status = view.application_status_label;
    // The long label takes up footer room, so the status beside it has less.
    set_label(view.mqtt_recording_label,
              "Opened million.sqlite: 1000000 messages, 2026-12-16 12:00:00 to 2026-12-16 12:16:39",
              Colour::grey);
    // Wider than any footer, whatever the font.
    const QString whole = "Showing a recording: connect to a broker to return to live messages " +
                          QString(300, QLatin1Char('x'));
    // The short text comes second to show that the tooltip left by the long one is removed once
    // the text fits.
    for (const QString& text : {whole, QString("Ready")}) {
        SCOPED_TRACE(text.toStdString());
        controller->status_line().show(text);
        QApplication::processEvents();
        // Called for the painting it forces; the image is not used.
        status->grab();
        const bool fits = status->fontMetrics().horizontalAdvance(text) <= status->width();
        EXPECT_EQ(fits, text != whole) << status->width();
        EXPECT_EQ(status->toolTip(), fits ? QString() : text);
        // The shortening is in the drawing alone: text() still returns the whole status.
        EXPECT_EQ(status->text(), text);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(status)->text(QAccessible::Description),
                  text);
    }
}

// Where a widget stands in the window.
QRect placed(const QWidget* widget, const QWidget& window) {
    return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
}

// At the size the window opens with, the MQTT tab's top rows show every widget whole, side by
// side, and the REST tab gives the request body and the response their lines.
TEST_F(MainWindow, AtTheDefaultSizeNothingOverlapsAndTheTextAreasKeepTheirLines) {
    open_window();
    UIView& view = controller->view();
    ASSERT_EQ(view.size(), QSize(1000, 500));
    QLabel* filter_label = nullptr;
    // Found by its text, which must match exactly.
    for (QLabel* label : view.findChildren<QLabel*>())
        if (label->text() == "MQTT Topic Filter:") filter_label = label;
    ASSERT_NE(filter_label, nullptr);
    const std::vector<QWidget*> top = {view.mqtt_broker_address_submit_button,
                                       filter_label,
                                       view.mqtt_filter_entry,
                                       view.mqtt_filter_submit_button,
                                       view.mqtt_live_status_button,
                                       view.mqtt_recording_button,
                                       view.mqtt_topics_button,
                                       view.mqtt_publish_button,
                                       view.mqtt_pause_button,
                                       view.mqtt_clear_button,
                                       view.mqtt_export_button,
                                       view.mqtt_scenarios_button,
                                       view.mqtt_fleet_button};
    const QRect window = view.rect();
    for (std::size_t i = 0; i < top.size(); ++i) {
        const QString name = top[i]->accessibleName().isEmpty()
                                 ? top[i]->objectName() + QString::number(i)
                                 : top[i]->accessibleName();
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(top[i]->isVisible());
        EXPECT_TRUE(window.contains(placed(top[i], view)));
        // A widget capped below its size hint need only reach the cap: with a hint of 120 and a
        // maximum of 80, 80 is enough.
        EXPECT_GE(top[i]->width(), std::min(top[i]->sizeHint().width(), top[i]->maximumWidth()));
        // Starting at i + 1 compares each pair once, 78 pairs for the 13 widgets. Rectangles that
        // merely touch do not intersect.
        for (std::size_t j = i + 1; j < top.size(); ++j)
            EXPECT_FALSE(placed(top[i], view).intersects(placed(top[j], view))) << j;
    }

    view.notebook->setCurrentIndex(1);
    // Lets the layout of the newly shown tab run before its widgets are measured.
    QApplication::processEvents();
    const auto shown_lines = [](const QPlainTextEdit* area) {
        // Integer division counts whole lines: 150 pixels at 16 a line are 9.
        return area->viewport()->height() / area->fontMetrics().lineSpacing();
    };
    EXPECT_GE(shown_lines(view.request_body), 9);
    EXPECT_GE(shown_lines(view.response_body), 6);
    const QWidget* panel = &controller->rest_tab().panel();
    for (const QWidget* other : std::vector<const QWidget*>{
             view.request_body, view.request_send_button, view.response_body,
             view.request_url_entry, view.response_copy_button})
        EXPECT_FALSE(placed(panel, view).intersects(placed(other, view)));
    EXPECT_TRUE(window.contains(placed(panel, view)));
}

TEST_F(MainWindow, TheBaseUrlFieldStartsWithTheNormalisedBaseUrl) {
    // Given without a final slash; the field must show it with one added.
    settings.base_url = "http://127.0.0.1:9/api";
    open_window();
    EXPECT_EQ(controller->view().request_base_url_entry->text(), "http://127.0.0.1:9/api/");
}

}  // namespace
