/*
 * Starts a TLS broker and follows one message from an outside publisher into the window. The
 * settings and the broker are in place before the window opens, because the connection made
 * afterwards depends on both. The checks then cover each place the message or address should show
 * up: the row list, standard output, the log file and the connect dialog.
 */
#include <cstdlib>
#include <string>

#include "core/broker/tls_settings.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/window_fixture.h"

using namespace pelworth;
using namespace pelworth::test_support;

namespace {

// A TLS broker through the window as the command line names it: listed, logged and echoed.
class TlsWindow : public WindowTest {
  protected:
    TestCertificates certificates;
    TempWorkingDir dir;
};

TEST_F(TlsWindow, AVerifiedBrokerIsListedLoggedAndEchoed) {
    broker = std::make_unique<TestBroker>(
        TestBroker::Login{}, 0,
        TestBroker::Tls{certificates.ca(), certificates.server_cert(), certificates.server_key()});
    settings.tls = load_tls_settings(certificates.ca().string(), {}, {}, {});
    settings.log = LogMode::on;
    open_window();
    const std::string address = "mqtts://127.0.0.1:" + std::to_string(broker->port());
    connect_from_command_line(address);
    EXPECT_EQ(connection_label(), QString::fromStdString("Connected " + address));
    ASSERT_TRUE(qt_wait_until([this] { return connected(); }));
    std::string printed;
    {
        StdoutCapture capture;
        // The test's publisher speaks plain MQTT, so it reaches the same broker through the
        // command-line tool over TLS.
        const std::string publish =
            "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker->port()) + " --cafile " +
            certificates.ca().string() + R"( -q 1 -t secure/1 -m '{"date": "d", "v": 1}')";
        // The outer wait runs the publisher again until a row appears, giving each attempt up to
        // 500 ms. More than one copy may therefore arrive, so the checks below look at the first
        // row and search the text instead of comparing all of it.
        ASSERT_TRUE(qt_wait_until([&] {
            std::system(publish.c_str());
            return QTest::qWaitFor([&] { return !rows().isEmpty(); }, 500);
        }));
        // Read inside the block, while the capture object still exists.
        printed = capture.text();
    }
    EXPECT_TRUE(rows().front().contains("secure/1"));
    EXPECT_NE(printed.find("RECEIVED: {\"date\": \"d\", \"v\": 1}\nTOPIC: secure/1\n"),
              std::string::npos);
    ASSERT_EQ(dir.log_files().size(), 1u);
    EXPECT_NE(read_file(dir.log_files().front()).find("d\tsecure/1\t1\t"), std::string::npos);
    EXPECT_EQ(dialog_opening_address(), QString::fromStdString(address));
}

}  // namespace
