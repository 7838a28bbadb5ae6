#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace pelworth::test_support {

// A TLS broker that accepts one client and its subscription, then sends `records` TLS records of
// `per_record` QoS 1 messages each (topic "batch", payload "{}") and holds the connection open
// without another byte: what a broker that batches its writes hands a client in one read.
class BatchingTlsBroker {
  public:
    BatchingTlsBroker(const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
                      int records, int per_record);
    ~BatchingTlsBroker();
    BatchingTlsBroker(const BatchingTlsBroker&) = delete;
    BatchingTlsBroker& operator=(const BatchingTlsBroker&) = delete;

    int port() const { return port_; }

  private:
    void serve(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);

    const int records_;
    const int per_record_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace pelworth::test_support
