/*
 * Drives the REST page of a real window against a recording HTTP server and checks both ends: what
 * the server received and what the widgets show afterwards. A test calls open() first, which puts
 * the server's address and the command-line headers into the settings before the window opens. It
 * then fills the panel and calls send(), which works the form as a user would and runs the event
 * loop until the request has an outcome. Variables that a request refers to are held by
 * ScopedVariable objects, which must still be alive when it is sent.
 */
#include <sys/stat.h>

#include <QClipboard>
#include <QRadioButton>
#include <cstdlib>

#include "support/child_process.h"
#include "support/recording_server.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;
namespace fs = std::filesystem;

namespace {

// An environment variable set for the life of the object, so that no test leaves it behind.
class ScopedVariable {
  public:
    // Keeps the pointer, not a copy of the name, so the name must outlive the object; the tests
    // pass string literals. The destructor removes the variable rather than put back an earlier
    // value, so choose names that nothing else in the process uses.
    ScopedVariable(const char* name, const char* value) : name_(name) { set(value); }
    ~ScopedVariable() { ::unsetenv(name_); }
    // The 1 lets setenv() overwrite. With 0, a second set() would leave the first value in place.
    void set(const char* value) { ::setenv(name_, value, 1); }
    void unset() { ::unsetenv(name_); }

  private:
    const char* name_;
};

class RestRequest : public WindowTest {
  protected:
    // The settings are filled before open_window(), so the rows passed here are already in the
    // header table when open() returns.
    void open(const std::vector<HeaderRow>& command_line = {}) {
        settings.base_url = server.base_url();
        settings.headers = command_line;
        open_window();
        view().notebook->setCurrentIndex(1);
    }
    UIView& view() { return controller->view(); }
    RestTabController& tab() { return controller->rest_tab(); }
    RequestPanel& panel() { return tab().panel(); }

    void choose(const QString& method) {
        // Finds the button by its label, so the method must be spelt as on the form. A name
        // without a button clicks nothing and leaves the earlier choice in force.
        for (QAbstractButton* button : view().findChildren<QRadioButton*>())
            if (button->text() == method) click(button);
    }
    // Sends what the tab holds and waits for its outcome.
    void send(const QString& method, const QString& endpoint, const QString& body = {}) {
        choose(method);
        view().request_url_entry->setText(endpoint);
        // Clears what an earlier send left in the body, since the text is inserted rather than
        // set.
        delete_text(view().request_body);
        insert_text(view().request_body, body);
        click(view().request_send_button);
        // When the wait runs out, the ASSERT leaves send() alone and not the calling test, whose
        // later checks still run.
        ASSERT_TRUE(qt_wait_until([&] { return !tab().requesting(); }));
    }
    // The headers of the last request the server received.
    httplib::Headers last_headers() const { return server.headers().back(); }
    // A missing header reads as "(none)", which keeps it apart from one that arrived with an empty
    // value. The lookup ignores case, as httplib's header map does.
    static std::string value(const httplib::Headers& headers, const std::string& name) {
        const auto found = headers.find(name);
        return found == headers.end() ? "(none)" : found->second;
    }

    // Adds an environment through its New… button and fills in its variables.
    void add_environment(const QString& name, const std::vector<NameValueRow>& variables) {
        // The answer is arranged before the click, because the click is what asks for the name.
        answer_input(name);
        click(panel().new_environment);
        // The new environment has to be the chosen one by now: the rows below go into the table on
        // show.
        ASSERT_EQ(panel().environment->currentText(), name);
        for (const NameValueRow& row : variables) panel().variable_table->add_row(row);
    }

    RecordingServer server;
};

TEST_F(RestRequest, HeadersAndAuthenticationArriveAsSetAndSwitchedOffRowsDoNot) {
    open({{"X-From-Command-Line", "yes", true}});
    ASSERT_EQ(panel().headers->rowCount(), 1);
    panel().add_header_row({"X-Trace", "on", true});
    // The last field is the row's switch. This row stays in the table but must not reach the
    // server.
    panel().add_header_row({"X-Left-Out", "1", false});
    // Index 1 sends the token as a Bearer header; index 2, further down, sends user and password
    // as Basic.
    panel().authentication_kind->setCurrentIndex(1);
    panel().token->setText("t0k3n");
    std::string printed;
    {
        StdoutCapture capture;
        send("POST", "units", R"({"mode": "dock"})");
        printed = capture.text();
    }
    const httplib::Headers sent = last_headers();
    EXPECT_EQ(value(sent, "X-From-Command-Line"), "yes");
    EXPECT_EQ(value(sent, "X-Trace"), "on");
    EXPECT_EQ(value(sent, "X-Left-Out"), "(none)");
    EXPECT_EQ(value(sent, "Authorization"), "Bearer t0k3n");
    EXPECT_EQ(value(sent, "Content-Type"), "application/json");
    // The body line prints the body alone.
    EXPECT_EQ(printed, "BODY: {\"mode\": \"dock\"}\n\n");
    // The entry masks the token on screen, although the header above carried it in full.
    EXPECT_EQ(panel().token->echoMode(), QLineEdit::Password);

    panel().authentication_kind->setCurrentIndex(2);
    panel().user->setText("ann");
    panel().password->setText("s3cret");
    // A Content-Type row of the user's own takes the place of the application/json that the first
    // send got by default.
    panel().add_header_row({"Content-Type", "application/merge-patch+json", true});
    send("PUT", "units/3", "{}");
    EXPECT_EQ(value(last_headers(), "Authorization"), "Basic " + base64("ann:s3cret"));
    EXPECT_EQ(value(last_headers(), "Content-Type"), "application/merge-patch+json");
}

TEST_F(RestRequest, EnvironmentReferencesAreReadAtSendTimeAndAnUnsetOneSendsNothing) {
    open();
    // The row is added before the variable exists, which shows that the table keeps the reference
    // as text and looks it up at each send.
    panel().add_header_row({"X-Api-Key", "${PELWORTH_TEST_KEY}", true});
    ScopedVariable key("PELWORTH_TEST_KEY", "first");
    send("GET", "a");
    EXPECT_EQ(value(last_headers(), "X-Api-Key"), "first");
    key.set("second");
    send("GET", "a");
    EXPECT_EQ(value(last_headers(), "X-Api-Key"), "second");
    key.unset();
    // Counted before the send, so that an unchanged number afterwards proves the request stopped
    // in the client.
    const std::size_t received = server.requests().size();
    send("GET", "a");
    EXPECT_EQ(server.requests().size(), received);
    EXPECT_EQ(view().response_status->text(), "??? ERROR");
    EXPECT_EQ(read_text(view().response_body).toStdString(),
              "The environment variable PELWORTH_TEST_KEY is not set: nothing was sent\n");
}

TEST_F(RestRequest, TimingSizeHeadersAndRedirectsComeBack) {
    open();
    send("GET", "text");
    // The times vary, so only their form is checked, but the size is fixed: "hello", a line end
    // and "wörld" are 11 characters, and ö takes two bytes in UTF-8, which makes 12.
    EXPECT_TRUE(QRegularExpression(R"(^First byte in \d+ ms, all in \d+ ms, 12 bytes$)")
                    .match(tab().timing().text())
                    .hasMatch())
        << tab().timing().text().toStdString();
    EXPECT_TRUE(panel().response_headers->toPlainText().startsWith("200\n"));
    EXPECT_TRUE(panel().response_headers->toPlainText().contains("Content-Type: text/plain"));

    // Shown, not followed, unless asked.
    send("GET", "hop1");
    // A redirect that is not followed is an outcome of its own and is labelled OK, not ERROR.
    EXPECT_EQ(view().response_status->text(), "301 OK");
    panel().follow_redirects->setChecked(true);
    send("GET", "hop1");
    EXPECT_EQ(view().response_status->text(), "200 OK");
    // With following on, the panel lists the hops in order, each as its code and target, then a
    // blank line and the final answer's code and headers.
    EXPECT_TRUE(
        panel().response_headers->toPlainText().startsWith("301 → /hop2\n307 → /landing\n\n200\n"))
        << panel().response_headers->toPlainText().toStdString();
}

TEST_F(RestRequest, AFollowedRedirectChangesMethodAsBrowsersDoAndKeepsSecretsAtHome) {
    open();
    panel().follow_redirects->setChecked(true);
    send("DELETE", "see-other");
    send("POST", "see-other", R"({"n": 1})");
    const std::vector<Recorded> received = server.requests();
    // Two sends make four requests: 0 is the DELETE, 1 the GET that followed it, 2 the POST and 3
    // its GET, which has dropped the JSON body.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1].method, "GET");
    EXPECT_EQ(received[1].path, "/landing");
    EXPECT_EQ(received[3].method, "GET");
    EXPECT_EQ(received[3].body, "");

    // Another port is another origin: none of what the user added goes there, whatever its name.
    RecordingServer elsewhere;
    const ScopedVariable trace("PELWORTH_TEST_TRACE", "trace-from-env");
    // The names are mixed on purpose: some look like secrets, X-Session and X-Trace less so, and
    // X-Trace gets its value from a variable. A filter that went by telling names would let some
    // of them through.
    const std::vector<HeaderRow> added = {{"X-Api-Key", "k-123", true},
                                          {"X-Auth-Key", "ak-456", true},
                                          {"X-Session", "s-789", true},
                                          {"X-Trace", "${PELWORTH_TEST_TRACE}", true},
                                          {"Accept", "application/json", true}};
    for (const HeaderRow& row : added) panel().add_header_row(row);
    panel().authentication_kind->setCurrentIndex(1);
    panel().token->setText("t0k3n");
    // The first hop goes to the home server, whose answer points to the other one. base_url() ends
    // in a slash, so "landing" is joined on directly.
    send("GET", "redirect-to?to=" + QString::fromStdString(elsewhere.base_url()) + "landing");
    ASSERT_EQ(elsewhere.headers().size(), 1u);
    const httplib::Headers at_home = last_headers();
    const httplib::Headers away = elsewhere.headers().front();
    // Away, a header is at most what the client itself makes (libcurl's Accept: */*).
    for (const HeaderRow& row : added) {
        // X-Trace is compared with what its reference resolves to, because that is the form in
        // which it would leak.
        const std::string sent = row.name == "X-Trace" ? "trace-from-env" : row.value;
        EXPECT_EQ(value(at_home, row.name), sent) << row.name;
        EXPECT_NE(value(away, row.name), sent) << row.name;
        EXPECT_EQ(value(away, row.name), row.name == "Accept" ? "*/*" : "(none)") << row.name;
    }
    EXPECT_EQ(value(at_home, "Authorization"), "Bearer t0k3n");
    EXPECT_EQ(value(away, "Authorization"), "(none)");
}

TEST_F(RestRequest, HistoryRestoresARequestAndSavedRequestsReadBackWithoutSecrets) {
    open();
    panel().add_header_row({"X-Api-Key", "literal-key", true});
    panel().authentication_kind->setCurrentIndex(1);
    panel().token->setText("${PELWORTH_TOKEN}");
    const ScopedVariable token("PELWORTH_TOKEN", "t");
    send("POST", "first", R"({"n": 1})");
    // Header rows and authentication are cleared before the second send, so that what the form
    // shows after the click below can have come from the history alone.
    panel().show_header_rows({});
    panel().authentication_kind->setCurrentIndex(0);
    send("GET", "second");
    ASSERT_EQ(panel().history->count(), 2);
    EXPECT_TRUE(panel().history->item(0)->text().startsWith(
        "GET  " + QString::fromStdString(server.base_url()) + "second  200 OK"))
        << panel().history->item(0)->text().toStdString();

    QListWidget* history = panel().history;
    // The newest request is at the top, so item 1 is the first one sent. The click goes to the
    // viewport because that is the widget that takes a list's mouse events, and visualItemRect()
    // is given in its coordinates.
    QTest::mouseClick(history->viewport(), Qt::LeftButton, {},
                      history->visualItemRect(history->item(1)).center());
    EXPECT_EQ(view().request_url_entry->text(), "first");
    // read_text() ends the text with one line end more than was typed.
    EXPECT_EQ(read_text(view().request_body), "{\"n\": 1}\n");
    ASSERT_EQ(panel().header_rows().size(), 1u);
    // The history gives back the reference and not the "t" it stood for at the time.
    EXPECT_EQ(panel().authentication().token, "${PELWORTH_TOKEN}");

    const auto folder = make_temp_dir("saved-requests");
    tab().save_request(folder / "calls.json");
    // The file is written while the event loop runs, so it must not be read before using_file()
    // turns false.
    ASSERT_TRUE(qt_wait_until([&] { return !tab().using_file(); }));
    // The one secret is the literal X-Api-Key value. The token is a mere reference, gives nothing
    // away and stays in the file, as the checks below confirm.
    EXPECT_TRUE(panel().history_note->text().contains("1 secret left out"))
        << panel().history_note->text().toStdString();
    const std::string saved = read_file(folder / "calls.json");
    EXPECT_EQ(saved.find("literal-key"), std::string::npos);
    EXPECT_NE(saved.find("${PELWORTH_TOKEN}"), std::string::npos);
    tab().open_requests(folder / "calls.json");
    ASSERT_TRUE(qt_wait_until([&] { return !tab().using_file(); }));
    // Two sends and the opened request make three.
    EXPECT_EQ(panel().history->count(), 3);
    EXPECT_TRUE(panel().history_note->text().startsWith("Opened 1 request from "));

    // What is not a file is refused at once, to open and to add to.
    const fs::path fifo = folder / "fifo.json";
    // A plain open of a FIFO waits until someone opens the other end, so the kind of file has to
    // be found out before it is opened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& [file, reason] : std::vector<std::pair<fs::path, std::string>>{
             {fifo, "it is not a regular file"}, {folder, "it is a folder, not a file"}}) {
        for (const bool saving : {false, true}) {
            if (saving)
                tab().save_request(file);
            else
                tab().open_requests(file);
            ASSERT_TRUE(qt_wait_until([&] { return !tab().using_file(); }));
            EXPECT_EQ(panel().history_note->text().toStdString(),
                      "Cannot open " + file.string() + ": " + reason);
        }
    }
    // None of the four refusals added an entry.
    EXPECT_EQ(panel().history->count(), 3);
}

TEST_F(RestRequest, EscapeCancelsARequestThatWaits) {
    open();
    choose("GET");
    view().request_url_entry->setText("slow");
    // Clicked by hand, since send() would wait for an outcome that the server holds back until
    // release_slow().
    click(view().request_send_button);
    ASSERT_TRUE(tab().requesting());
    // Shortcuts reach the active window only.
    view().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
    view().request_url_entry->setFocus();
    QTest::keyClick(view().request_url_entry, Qt::Key_Escape);
    // There is no wait here: the cancel must have taken effect by the time the key press returns.
    EXPECT_FALSE(tab().requesting());
    EXPECT_EQ(view().response_status->text(), "Cancelled");
    EXPECT_TRUE(view().request_send_button->isEnabled());
    EXPECT_TRUE(panel().history->item(0)->text().contains("cancelled"));
    // The server still holds its answer to the cancelled request; it is let go before the fixture
    // is torn down.
    server.release_slow();
}

}  // namespace

namespace {

// ${name} reads the chosen environment, then the process's; PATCH and HEAD go as themselves, and
// the history's curl copy sends the same request without holding the secret it reads.
TEST_F(RestRequest, EnvironmentsChooseTheUrlAndACurlCopyRunsWithoutTheSecret) {
    open();
    const ScopedVariable token("PELWORTH_TEST_TOKEN", "t-42");
    // The api_token variable is itself a reference, so a header resolves in two steps:
    // ${api_token} gives ${PELWORTH_TEST_TOKEN}, and that gives t-42.
    add_environment("local", {{"base_url", server.base_url(), true},
                              {"unit", "unit-3", true},
                              {"api_token", "${PELWORTH_TEST_TOKEN}", true}});
    add_environment("other", {{"base_url", server.base_url(), true},
                              {"unit", "unit-9", true},
                              {"api_token", "${PELWORTH_TEST_TOKEN}", true}});
    view().request_base_url_entry->setText("${base_url}");
    panel().add_header_row({"Authorization", "Bearer ${api_token}", true});

    // Adding "other" left it chosen, so "local" has to be picked before the first send.
    panel().environment->setCurrentText("local");
    send("PATCH", "units/${unit}", R"({"unit": "${unit}"})");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().back(),
              (Recorded{"PATCH", "/units/unit-3", R"({"unit": "unit-3"})", "application/json"}));
    EXPECT_EQ(value(last_headers(), "Authorization"), "Bearer t-42");

    panel().environment->setCurrentText("other");
    send("HEAD", "units/${unit}");
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests().back().method, "HEAD");
    EXPECT_EQ(server.requests().back().path, "/units/unit-9");
    EXPECT_EQ(view().response_status->text(), "200 OK");

    panel().environment->setCurrentText("local");
    // Emptied first, so that text left by something else cannot pass for the copied command.
    QApplication::clipboard()->clear();
    // Entry 1 is the PATCH, because the HEAD sent after it sits at 0.
    tab().copy_as_curl(1);
    const std::string curl = QApplication::clipboard()->text().toStdString();
    EXPECT_EQ(curl.find("t-42"), std::string::npos) << curl;
    // The reference stands in double quotes, where the shell still expands it; in single quotes
    // the header would carry the literal text.
    EXPECT_NE(curl.find("\"${PELWORTH_TEST_TOKEN}\""), std::string::npos) << curl;
    // The shell takes the token from the environment it is started with, so the ScopedVariable
    // above must still be alive.
    ChildProcess shell("/bin/sh", {"-c", curl}, fs::temp_directory_path());
    ASSERT_EQ(shell.wait(30000), 0) << shell.err();
    ASSERT_EQ(server.requests().size(), 3u);
    // The comparison covers method, path, body and content type. Authorization is not part of a
    // Recorded and is checked on its own.
    EXPECT_EQ(server.requests().back(), server.requests()[0]);
    EXPECT_EQ(value(last_headers(), "Authorization"), "Bearer t-42");
}

// Save Response… writes the body as it came, bytes that are not UTF-8 included.
TEST_F(RestRequest, SaveResponseWritesTheBodyAsReceived) {
    open();
    // Before the first response there is nothing to save.
    EXPECT_FALSE(tab().save_response_button()->isEnabled());
    send("GET", "bytes");
    ASSERT_TRUE(tab().save_response_button()->isEnabled());
    const auto folder = make_temp_dir("response");
    answer_file_dialog(QString::fromStdString((folder / "body.bin").string()));
    click(tab().save_response_button());
    ASSERT_TRUE(qt_wait_until([&] { return !tab().using_file(); }));
    // The length is given because the body ends in a zero byte: 2 bytes that are not UTF-8, 10 of
    // text, 2 of line end and the literal's own terminator make 15. Without it the string would
    // stop at 14.
    EXPECT_EQ(read_file(folder / "body.bin"), std::string("\xff\xfe not UTF-8\r\n", 15));
    EXPECT_TRUE(tab().timing().text().startsWith("Saved the response (15 bytes)"))
        << tab().timing().text().toStdString();
    fs::remove_all(folder);
}

}  // namespace
