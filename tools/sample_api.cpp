// A small REST API for trying the REST tab: an in-memory collection of devices on loopback.
// usage: sample-api [--port N]
#include <httplib.h>

#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/common/error.h"
#include "core/payload/payload_document.h"

namespace {

using pelworth::Member;
using pelworth::Value;

// The server runs handlers on several threads, so each public method holds mutex_ for its whole
// run. Results leave as finished JSON text or a flag, not as references into the map, so a reply
// can be sent after the lock is gone.
class Devices {
  public:
    Devices() {
        add(R"({"name": "unit-01", "kind": "drone", "battery": 92.5, "tags": ["north", "patrol"]})");
        add(R"({"name": "unit-02", "kind": "drone", "battery": 64.0, "tags": []})");
        add(R"({"name": "gw-1", "kind": "gateway", "site": {"city": "Delft", "rack": 3}})");
    }

    std::string list() {
        std::lock_guard lock(mutex_);
        Value::Array all;
        // The map is ordered by id, so the list comes out in ascending ids whatever the order of
        // changes.
        for (const auto& [id, device] : devices_) all.push_back(device);
        return pelworth::compact_json(Value(std::move(all)));
    }
    std::optional<std::string> find(long id) {
        std::lock_guard lock(mutex_);
        const auto found = devices_.find(id);
        if (found == devices_.end()) return std::nullopt;
        return pelworth::compact_json(found->second);
    }
    std::string add(const std::string& body) {
        std::lock_guard lock(mutex_);
        // The id is taken before the body is parsed, so a rejected body still uses one up: the
        // three built-in devices take 1 to 3, a bad POST takes 4, and the next good one is stored
        // as 5.
        const long id = next_id_++;
        return store(id, body);
    }
    std::optional<std::string> replace(long id, const std::string& body) {
        std::lock_guard lock(mutex_);
        // Checked first because store would create a missing entry. It also means that an unknown
        // id gives 404 even when the body is malformed.
        if (!devices_.count(id)) return std::nullopt;
        return store(id, body);
    }
    bool remove(long id) {
        std::lock_guard lock(mutex_);
        return devices_.erase(id) > 0;
    }

  private:
    // Throws PayloadError for a body that is not a JSON object.
    std::string store(long id, const std::string& body) {
        // The caller must already hold mutex_, and store must not lock it again, since a
        // std::mutex cannot be taken twice by one thread. Parsing and checking come before the map
        // is touched, so a throw leaves the old device in place.
        Value device = pelworth::parse_document(body);
        auto* members = device.as<Value::Object>();
        if (members == nullptr) throw pelworth::PayloadError("a device must be a JSON object");
        // The id in the path or counter wins over one in the body: {"name": "x", "id": 9} stored
        // under 4 becomes {"id": 4, "name": "x"}.
        std::erase_if(*members, [](const Member& m) { return m.key == "id"; });
        members->insert(members->begin(), Member{"id", Value(static_cast<std::int64_t>(id))});
        devices_[id] = device;
        return pelworth::compact_json(device);
    }

    std::mutex mutex_;
    std::map<long, Value> devices_;
    long next_id_ = 1;
};

std::string error_body(const std::string& text) {
    return pelworth::compact_json(Value(Value::Object{Member{"error", Value(text)}}));
}

void reply(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

// Works only for routes whose pattern has a capture group; matches[0] would be the whole path.
long id_of(const httplib::Request& request) { return std::stol(request.matches[1]); }

}  // namespace

int main(int argc, char** argv) {
    int port = 8080;
    if (argc == 3 && std::string(argv[1]) == "--port") {
        try {
            port = std::stoi(argv[2]);
        } catch (const std::exception&) {
            // An unreadable number becomes a value that the range check below refuses, so both
            // cases share one usage message.
            port = -1;
        }
    }
    if ((argc != 1 && argc != 3) || port <= 0 || port > 65535) {
        std::cerr << "usage: sample-api [--port N]\n";
        return 2;
    }
    Devices devices;
    httplib::Server server;
    const auto missing = [](httplib::Response& response, long id) {
        reply(response, 404, error_body("no device has the id " + std::to_string(id)));
    };
    server.Get("/devices/?", [&](const httplib::Request&, httplib::Response& response) {
        reply(response, 200, devices.list());
    });
    server.Get(R"(/devices/(\d+))",
               [&](const httplib::Request& request, httplib::Response& response) {
                   // One call both tests and fetches, so a device removed by another request in
                   // between cannot spoil the reply.
                   if (const auto device = devices.find(id_of(request)))
                       reply(response, 200, *device);
                   else
                       missing(response, id_of(request));
               });
    server.Post("/devices/?", [&](const httplib::Request& request, httplib::Response& response) {
        try {
            reply(response, 201, devices.add(request.body));
        } catch (const pelworth::Error& e) {
            reply(response, 400, error_body(e.what()));
        }
    });
    server.Put(R"(/devices/(\d+))",
               [&](const httplib::Request& request, httplib::Response& response) {
                   try {
                       if (const auto device = devices.replace(id_of(request), request.body))
                           reply(response, 200, *device);
                       else
                           missing(response, id_of(request));
                   } catch (const pelworth::Error& e) {
                       reply(response, 400, error_body(e.what()));
                   }
               });
    server.Delete(
        R"(/devices/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
            if (devices.remove(id_of(request)))
                reply(response, 200, R"({"deleted": )" + std::to_string(id_of(request)) + "}");
            else
                missing(response, id_of(request));
        });
    // Printed and flushed first because listen blocks for as long as the server runs. It returns
    // false when the port cannot be bound.
    std::cout << "sample-api listening on http://127.0.0.1:" << port << "/devices" << std::endl;
    if (!server.listen("127.0.0.1", port)) {
        std::cerr << "sample-api: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
}
