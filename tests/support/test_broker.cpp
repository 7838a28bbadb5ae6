/*
 * Runs a mosquitto process for a test. The constructor picks a port, writes the configuration and
 * the password file into a temporary folder, and calls start(), which forks the broker and returns
 * once its port accepts connections. The port and the configuration stay fixed for the life of the
 * object, so stop() followed by start() brings back the same broker at the same address. As
 * persistence is off, retained messages and sessions do not survive that restart.
 */
#include "support/test_broker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace pelworth::test_support {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Makes a real connection and drops it at once, so a probe that succeeds is also a client
// connection to the broker.
bool port_accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

TestBroker::TestBroker() : TestBroker(Login{}) {}

std::string TestBroker::log() const { return read_file(folder_ / "mosquitto.log"); }

TestBroker::TestBroker(const Login& required_login, int port, const std::optional<Tls>& tls)
    : folder_(make_temp_dir("broker")), port_(port != 0 ? port : free_loopback_port()) {
    std::ofstream config(folder_ / "mosquitto.conf");
    // A mosquitto started as root otherwise changes to another user, who could not enter the
    // folder, since mkdtemp opens it to its owner alone.
    config << "listener " << port_ << " 127.0.0.1\n"
           << "user root\n"
           << "persistence false\n"
           // Forwards each message at once, so that a device's answer is as quick as on a LAN.
           << "set_tcp_nodelay true\n"
           << "max_queued_messages 1000000\n"
           << "log_dest file " << (folder_ / "mosquitto.log").string() << "\n";
    if (tls) {
        config << "cafile " << tls->ca_file.string() << "\ncertfile " << tls->cert_file.string()
               << "\nkeyfile " << tls->key_file.string() << "\nrequire_certificate "
               << (tls->require_certificate ? "true" : "false") << "\n";
    }
    // An empty user name means no login: the password is then ignored.
    if (required_login.username.empty()) {
        config << "allow_anonymous true\n";
    } else {
        const std::string passwords = (folder_ / "passwords").string();
        const std::string command = "mosquitto_passwd -b -c " + passwords + " '" +
                                    required_login.username + "' '" + required_login.password +
                                    "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("mosquitto_passwd failed");
        config << "allow_anonymous false\npassword_file " << passwords << "\n";
    }
    // Closing flushes the stream; the broker must find the whole configuration when it starts.
    config.close();
    start();
}

TestBroker::~TestBroker() {
    // The broker keeps its log in the folder, so it has to be gone before the folder is.
    stop();
    std::filesystem::remove_all(folder_);
}

void TestBroker::start() {
    const std::string config = (folder_ / "mosquitto.conf").string();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a killed test leaves no broker behind
        execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails. _exit skips the exit handlers and the stdio flush that
        // belong to the parent; the parent learns of the failure when its wait times out.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!port_accepts(port_)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("mosquitto did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void TestBroker::stop(bool abruptly) {
    // Makes a second stop harmless, and keeps -1 from reaching kill, where it would signal every
    // process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, abruptly ? SIGKILL : SIGTERM);
    // Waiting reaps the child and ensures that it no longer holds the port when start() runs
    // again.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace pelworth::test_support
