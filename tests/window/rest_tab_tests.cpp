/*
 * Checks the REST page's basic exchange: form to request, and response to status, colour and body
 * text. SetUp() opens the window and types the recording server's address into the base URL entry,
 * so each test starts ready to send. send() replaces the whole form and waits for the outcome;
 * tests that must keep the body, or look at the window while a request is under way, click the
 * button themselves. A finished request does not mean a finished display: long bodies are prepared
 * afterwards behind a "[preparing" text, which tests wait out before they compare.
 */
#include <QRadioButton>

#include "support/recording_server.h"
#include "support/stdout_capture.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// How the server's "devices" answer is shown: four blanks a level, keys in order, empty containers
// on one line and é written as an escape. Several tests compare with it.
const QString OBJECT_INDENTED =
    "{\n    \"a\": {\n        \"c\": [],\n        \"d\": [\n            2,\n            {}\n       "
    " ]\n    },\n"
    "    \"b\": 1,\n    \"\\u00e9\": \"x\"\n}";

class RestTab : public WindowTest {
  protected:
    void SetUp() override {
        open_window();
        controller->view().notebook->setCurrentIndex(1);
        controller->view().request_base_url_entry->setText(
            QString::fromStdString(server.base_url()));
    }

    void choose(const QString& method) {
        for (auto* button : controller->view().findChildren<QRadioButton*>()) {
            if (button->text() == method) click(button);
        }
    }

    void send(const QString& method, const QString& endpoint, const QString& body = {}) {
        choose(method);
        controller->view().request_url_entry->setText(endpoint);
        delete_text(controller->view().request_body);
        insert_text(controller->view().request_body, body);
        click(controller->view().request_send_button);
        // Waits for the request alone. A large body may still be in preparation when this returns.
        ASSERT_TRUE(qt_wait_until([this] { return !controller->rest_tab().requesting(); }, 70000));
    }

    QString status() const { return controller->view().response_status->text(); }
    QColor status_colour() const { return colour_of(controller->view().response_status); }
    // Reads the area directly, so unlike read_text() it adds no line end.
    QString response() const { return controller->view().response_body->toPlainText(); }

    RecordingServer server;
};

TEST_F(RestTab, EachMethodSendsWhatTheFormSays) {
    std::string printed;
    {
        StdoutCapture capture;
        send("GET", "devices", "ignored text");
        send("POST", "devices", "");
        send("PUT", "devices/1", "[1,2, {\"k\":\"é\"}]");
        send("DELETE", "devices/1");
        printed = capture.text();
    }
    EXPECT_EQ(server.requests(),
              (std::vector<Recorded>{
                  {"GET", "/devices", "", ""},
                  {"POST", "/devices", "{}", "application/json"},
                  {"PUT", "/devices/1", "[1, 2, {\"k\": \"\\u00e9\"}]", "application/json"},
                  {"DELETE", "/devices/1", "", ""}}));
    // Standard output gets the text as typed, not as sent: the empty POST prints an empty body,
    // not {}.
    EXPECT_EQ(printed, "BODY: ignored text\n\nBODY: \n\nBODY: [1,2, {\"k\":\"é\"}]\n\nBODY: \n\n");
}

// Whatever the user typed reaches the request: characters that Qt's plain text would turn into
// blanks or line ends included.
TEST_F(RestTab, TheBodyIsSentAsTyped) {
    const std::vector<std::pair<QString, std::string>> cases = {
        {QString::fromUtf8("{\"a\":\"x\u00A0y\"}"), R"({"a": "x\u00a0y"})"},
        {QString::fromUtf8("{\"b\":\"p\u2028q\"}"), R"({"b": "p\u2028q"})"},
        {QString::fromUtf8("{\"c\":\"\u200D\u2003\U0001F600\"}\n\n"),
         R"({"c": "\u200d\u2003\ud83d\ude00"})"},
        {QString::fromUtf8("{\"d\":\n\t1}"), R"({"d": 1})"},
    };
    for (const auto& [typed, sent] : cases) {
        std::string printed;
        {
            StdoutCapture capture;
            send("POST", "devices", typed);
            printed = capture.text();
        }
        // Guards the back() below, which needs at least one request.
        ASSERT_FALSE(server.requests().empty()) << typed.toStdString();
        EXPECT_EQ(server.requests().back().body, sent) << typed.toStdString();
        EXPECT_EQ(printed, "BODY: " + typed.toStdString() + "\n\n");
    }
    EXPECT_EQ(server.requests().size(), cases.size());

    // Shift+Enter ends a line as Enter does, rather than put a line separator into the JSON.
    QPlainTextEdit* body = controller->view().request_body;
    delete_text(body);
    body->setFocus();
    QTest::keyClicks(body, "{\"e\":");
    // A Qt text area answers Shift+Enter with U+2028 by default. JSON does not count that as white
    // space, so the body would fail to parse.
    QTest::keyClick(body, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(body, "1}");
    {
        // The captured text is not looked at; the capture keeps the BODY line out of the test's
        // own output.
        StdoutCapture capture;
        click(controller->view().request_send_button);
        ASSERT_TRUE(qt_wait_until([this] { return !controller->rest_tab().requesting(); }, 70000));
    }
    EXPECT_EQ(server.requests().back().body, R"({"e": 1})");
}

TEST_F(RestTab, ResponsesAreShownWithColouredStatusAndIndentedBody) {
    // The first three fields go into the form, the last three are what the window must show for
    // them.
    struct Case {
        QString method;
        QString endpoint;
        QString body;
        QString status;
        QColor colour;
        QString shown;
    };
    // The labels part at the error codes: 201, 204 and 302 are OK and green, 404 is ERROR and red.
    // Text that is not JSON is shown as a JSON string, an empty body as "", and the keys z and y
    // come back sorted.
    const Case cases[] = {
        {"GET", "devices", "", "200 OK", Qt::darkGreen, OBJECT_INDENTED},
        {"POST", "devices", R"({"z": 1, "y": [true, null]})", "201 OK", Qt::darkGreen,
         "{\n    \"y\": [\n        true,\n        null\n    ],\n    \"z\": 1\n}"},
        {"GET", "missing", "", "404 ERROR", Qt::red,
         "{\n    \"error\": \"not found\",\n    \"id\": 7\n}"},
        {"GET", "text", "", "200 OK", Qt::darkGreen, "\"hello\\nw\\u00f6rld\""},
        {"DELETE", "empty", "", "204 OK", Qt::darkGreen, "\"\""},
        {"GET", "redirect", "", "302 OK", Qt::darkGreen, "{\n    \"moved\": true\n}"},
    };
    for (const Case& c : cases) {
        send(c.method, c.endpoint, c.body);
        EXPECT_EQ(status(), c.status) << c.endpoint.toStdString();
        EXPECT_EQ(status_colour(), c.colour) << c.endpoint.toStdString();
        EXPECT_EQ(response(), c.shown) << c.endpoint.toStdString();
    }
}

TEST_F(RestTab, ALargeResponseIsShownWholeOnceItIsReady) {
    send("GET", "large");
    EXPECT_EQ(status(), "200 OK");
    // The status is there as soon as the request ends, but the text follows later, hence a wait of
    // its own.
    EXPECT_TRUE(qt_wait_until([&] { return response().endsWith("    79999\n]"); }, 30000));
    EXPECT_TRUE(response().startsWith("[\n    0,\n    1,\n"));
    // One line end after the opening bracket and one after each of the 80000 numbers; the closing
    // bracket has none.
    EXPECT_EQ(response().count('\n'), 80001);
    // A short answer afterwards must replace the long one completely.
    send("GET", "devices");
    EXPECT_EQ(response(), OBJECT_INDENTED);
}

// Past a million characters the area shows the first million and counts the rest; the copy
// takes the whole response.
TEST_F(RestTab, AResponseLongerThanTheAreaShowsIsCutForDisplayOnly) {
    send("GET", "larger");
    ASSERT_TRUE(qt_wait_until([&] { return !response().startsWith("[preparing"); }, 30000));
    QString whole = "[\n";
    // Builds the expected text by hand: 150000 numbered lines between brackets, with no comma
    // after the last.
    for (int i = 0; i < 150000; ++i)
        whole += QString("    %1%2\n").arg(i).arg(i + 1 < 150000 ? "," : "");
    whole += "]";
    // The cut falls at 1048576 characters. The whole text has 1688892, so the note must speak of
    // 640316 more.
    const qsizetype shown = 1024 * 1024;
    EXPECT_EQ(
        response(),
        whole.left(shown) +
            QString("\n[%1 more characters not shown; Copy Response to Request takes them all]")
                .arg(whole.size() - shown));
    click(controller->view().response_copy_button);
    // One of the two line ends comes from the copy, the other from read_text().
    EXPECT_EQ(read_text(controller->view().request_body), whole + "\n\n");
}

TEST_F(RestTab, CopyWhileALargeResponseIsPreparedTakesTheResponseItself) {
    send("GET", "large");
    // The test has a point only while the placeholder is up: the copy must take the response
    // behind it and not the text on show.
    ASSERT_TRUE(response().startsWith("[preparing"));
    click(controller->view().response_copy_button);
    const QString copied = read_text(controller->view().request_body);
    EXPECT_TRUE(copied.startsWith("[\n    0,\n    1,\n"));
    EXPECT_TRUE(copied.endsWith("    79999\n]\n\n"));
}

// The request runs on a worker: the window stays live meanwhile, and Send waits for the outcome.
// What an ordinary REST client does with a response: decoded content, a cut that is said first,
// headers too large for the client said as such.
TEST_F(RestTab, EncodedCutAndOversizedResponsesAreShownAsSuch) {
    // The server's answers arrive compressed and must be decoded before they are parsed and
    // indented.
    send("GET", "gzip");
    EXPECT_EQ(response(), "{\n    \"zipped\": \"gzip\"\n}");
    send("GET", "deflate");
    EXPECT_EQ(response(), "{\n    \"zipped\": \"deflate\"\n}");
    send("GET", "giant-header");
    EXPECT_EQ(status(), "??? ERROR");
    EXPECT_TRUE(response().contains("the response's headers were too large"))
        << response().toStdString();
    // A line of a million characters is shown in part, since Qt would lay it out again at every
    // blink of the caret; the copy takes it whole.
    send("GET", "long-line");
    ASSERT_TRUE(qt_wait_until([&] { return !response().startsWith("[preparing"); }, 60000));
    // The million letters and two quotes make 1000002 characters. The opening quote and 9999
    // letters are shown, which leaves 990002.
    EXPECT_EQ(response(),
              "\"" + QString(9999, 'y') + " [990002 more characters on this line not shown]");
    click(controller->view().response_copy_button);
    EXPECT_EQ(read_text(controller->view().request_body).size(), 1'000'002 + 2);

    send("GET", "beyond-limit");
    EXPECT_EQ(status(), "200 OK");
    ASSERT_TRUE(qt_wait_until([&] { return !response().startsWith("[preparing"); }, 60000));
    // The note about the cut comes before the body, where it is seen without scrolling through
    // what was kept.
    EXPECT_TRUE(response().startsWith("[the response was cut at 64 MiB]\n\"xxx"))
        << response().left(80).toStdString();
}

TEST_F(RestTab, TheWindowStaysLiveWhileARequestWaits) {
    // Works the form without send(), which would block here until the answer came.
    choose("GET");
    controller->view().request_url_entry->setText("slow");
    click(controller->view().request_send_button);
    EXPECT_TRUE(controller->rest_tab().requesting());
    EXPECT_FALSE(controller->view().request_send_button->isEnabled());
    // The server holds the answer back: the event loop runs meanwhile.
    bool event_loop_ran = false;
    // A timer of zero fires only when the event loop runs, so the flag shows that the click did
    // not hold the loop up.
    QTimer::singleShot(0, [&] { event_loop_ran = true; });
    EXPECT_TRUE(qt_wait_until([&] { return event_loop_ran; }));
    // Still waiting after the loop has run, so the two did overlap.
    EXPECT_TRUE(controller->rest_tab().requesting());
    controller->view().notebook->setCurrentIndex(0);
    EXPECT_EQ(controller->view().notebook->currentIndex(), 0);
    server.release_slow();
    ASSERT_TRUE(qt_wait_until([this] { return !controller->rest_tab().requesting(); }, 30000));
    EXPECT_TRUE(controller->view().request_send_button->isEnabled());
    EXPECT_EQ(status(), "200 OK");
    EXPECT_EQ(response(), "{\n    \"slow\": true\n}");
}

TEST_F(RestTab, BodiesThatAreNotJsonFailBeforeAnythingIsSent) {
    // Blank text is not the same as none: an empty body goes out as {}, but blanks or a lone line
    // end count as broken JSON.
    for (const QString& body : {QString("   "), QString("\n"), QString("{not json")}) {
        for (const QString& method : {QString("POST"), QString("PUT")}) {
            send(method, "devices", body);
            EXPECT_EQ(status(), "??? ERROR");
            EXPECT_EQ(status_colour(), QColor(Qt::red));
            EXPECT_TRUE(response().startsWith("Invalid JSON at byte")) << response().toStdString();
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RestTab, CopiedResponseGoesBackWithPut) {
    send("GET", "devices/1");
    click(controller->view().response_copy_button);
    EXPECT_EQ(read_text(controller->view().request_body), OBJECT_INDENTED + "\n\n");
    // Chooses and clicks directly, because send() would wipe the body that was just copied.
    choose("PUT");
    click(controller->view().request_send_button);
    ASSERT_TRUE(qt_wait_until([this] { return !controller->rest_tab().requesting(); }, 70000));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].method, "PUT");
    // The indented copy goes back in compact form, with the same keys and values and without the
    // line ends that the copy added.
    EXPECT_EQ(server.requests()[1].body,
              R"({"a": {"c": [], "d": [2, {}]}, "b": 1, "\u00e9": "x"})");
}

TEST_F(RestTab, CopyingAnEmptyResponseAreaMakesABodyThatFails) {
    // With no response yet, the copy still puts a line end into the body. That makes it blank
    // rather than empty, so the POST fails where an empty one would send {}.
    click(controller->view().response_copy_button);
    EXPECT_EQ(read_text(controller->view().request_body), "\n\n");
    choose("POST");
    click(controller->view().request_send_button);
    ASSERT_TRUE(qt_wait_until([this] { return !controller->rest_tab().requesting(); }, 70000));
    EXPECT_EQ(status(), "??? ERROR");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RestTab, AnUnreachableServerShowsTheFailure) {
    // Points the form at a loopback port that should have no listener, so the connection itself
    // fails and no status code exists to show.
    controller->view().request_base_url_entry->setText(
        QString("http://127.0.0.1:%1").arg(free_loopback_port()));
    send("GET", "devices");
    EXPECT_EQ(status(), "??? ERROR");
    EXPECT_EQ(status_colour(), QColor(Qt::red));
    EXPECT_TRUE(response().contains("failed")) << response().toStdString();
    EXPECT_TRUE(response().contains("/devices")) << response().toStdString();
}

TEST_F(RestTab, AnEmptyBaseUrlSendsNothingAndChangesNothing) {
    send("GET", "devices");
    const QString shown = response();
    controller->view().request_base_url_entry->setText("");
    // "missing" would answer 404, so a status that still says 200 OK shows that the form was left
    // alone.
    send("GET", "missing");
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(response(), shown);
    EXPECT_EQ(status(), "200 OK");
}

}  // namespace
