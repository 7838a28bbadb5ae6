#pragma once

#include <atomic>
#include <thread>

namespace pelworth::test_support {

// A broker that accepts one client and its subscription but never acknowledges a message it is
// sent: enough MQTT 3.1.1 to show what a client does when acknowledgements do not come.
class SilentBroker {
  public:
    SilentBroker();
    ~SilentBroker();
    SilentBroker(const SilentBroker&) = delete;
    SilentBroker& operator=(const SilentBroker&) = delete;

    int port() const { return port_; }
    // PUBLISH packets received so far.
    int published() const { return published_; }

  private:
    void serve();

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> published_{0};
    std::thread thread_;
};

}  // namespace pelworth::test_support
