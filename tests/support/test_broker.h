#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace pelworth::test_support {

// A real mosquitto on a free loopback port, with its own config in a temporary folder.
class TestBroker {
  public:
    struct Login {
        std::string username;
        std::string password;
    };
    // A TLS listener in place of the plain one.
    struct Tls {
        std::filesystem::path ca_file;
        std::filesystem::path cert_file;
        std::filesystem::path key_file;
        bool require_certificate = false;
    };

    TestBroker();
    explicit TestBroker(const Login& required_login, int port = 0,
                        const std::optional<Tls>& tls = std::nullopt);
    ~TestBroker();
    TestBroker(const TestBroker&) = delete;
    TestBroker& operator=(const TestBroker&) = delete;

    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    // What the broker logged: connections with their client ids, among others.
    std::string log() const;
    // Stops the broker (SIGKILL when `abruptly`), and starts it again on the same port.
    void stop(bool abruptly = false);
    void start();

  private:
    std::filesystem::path folder_;
    int port_;
    pid_t pid_ = -1;
};

int free_loopback_port();
bool port_accepts(int port);

}  // namespace pelworth::test_support
