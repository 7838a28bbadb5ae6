// Publishes realistic telemetry to a broker: Trellum units and site gateways whose values drift
// over time. A burst mode sends N messages as fast as the broker takes them, for benchmarks.
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <boost/program_options.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <thread>

namespace po = boost::program_options;

namespace {

constexpr int UNITS = 4;
constexpr int GATEWAYS = 2;

// Set by the signal handlers and polled by the loops in main.
std::atomic<bool> stopping{false};
// Raised on the library's network thread and read by main, hence atomic.
std::atomic<long> acknowledged{0};

std::string local_time_with_milliseconds() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // strftime returns the length without the terminator, so this overwrites it and appends the
    // fraction. The zero padding matters: 7 ms must read ".007", not ".7".
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

struct Unit {
    double battery = 100;
    int loiter = 1800;
    int signal = -60;
    bool scheduled = true;
    double lat = 52.0;
    double lon = 4.3;
};

// Holds the drifting state of the units and turns a sequence number into a topic and payload. It
// has no lock, so calls must come from one thread, and every unit message moves that unit's values
// one step on.
class Telemetry {
  public:
    explicit Telemetry(unsigned seed) : random_(seed) {
        for (int i = 0; i < UNITS; ++i) {
            units_[i].battery = 60 + 10 * i;
            units_[i].lat += 0.01 * i;
        }
    }

    // The next message in turn: mostly units, now and then a gateway.
    std::pair<std::string, std::string> next(long sequence) {
        // Slots 0 to 3 are units and slot 4 is a gateway. Sequence 4 gives 4 / 5 = 0, so gw-1;
        // sequence 9 gives 1, so gw-2; sequence 14 gives gw-1 again.
        const long slot = sequence % (UNITS + 1);
        if (slot < UNITS) return unit_message(static_cast<int>(slot), sequence);
        return gateway_message(static_cast<int>((sequence / (UNITS + 1)) % GATEWAYS), sequence);
    }

  private:
    std::pair<std::string, std::string> unit_message(int index, long sequence) {
        Unit& u = units_[index];
        std::uniform_real_distribution<double> step(-0.5, 0.5);
        // The random part lies within 0.05 either way, so with the fixed loss each message takes
        // between 0 and 0.1 off. The charge only falls, until it rests at 5.
        u.battery = std::clamp(u.battery - 0.05 + step(random_) * 0.1, 5.0, 100.0);
        // Counts down to 10 and then starts over at 1800.
        u.loiter = u.loiter > 10 ? u.loiter - 1 : 1800;
        // The rounded step is a whole number from -2 to 2.
        u.signal =
            std::clamp(u.signal + static_cast<int>(std::lround(step(random_) * 4)), -95, -40);
        // The flip goes to whichever unit has the turn. Sequence 0 puts the first unit on hold at
        // once, 97 falls on slot 2 and flips the third, and 194 falls on a gateway slot and flips
        // nothing.
        if (sequence % 97 == 0) u.scheduled = !u.scheduled;
        u.lat += step(random_) * 1e-4;
        u.lon += step(random_) * 1e-4;
        char payload[512];
        std::snprintf(
            payload, sizeof payload,
            "{\"date\": \"%s\", \"unit\": \"unit-%02d\", \"seq\": %ld, \"schedule_active\": %s, "
            "\"battery\": %.1f, \"loiter_time_remaining\": %d, \"signal_strength\": %d, "
            "\"mode\": \"%s\", \"position\": {\"lat\": %.5f, \"lon\": %.5f}}",
            local_time_with_milliseconds().c_str(), index + 1, sequence,
            u.scheduled ? "true" : "false", u.battery, u.loiter, u.signal,
            u.scheduled ? "patrol" : "hold", u.lat, u.lon);
        // The topic number is not padded while the one in the payload is: "unit-1" here, "unit-01"
        // there.
        return {"devices/trellum/unit-" + std::to_string(index + 1) + "/telemetry", payload};
    }

    std::pair<std::string, std::string> gateway_message(int index, long sequence) {
        std::uniform_int_distribution<int> rssi(-85, -45);
        char payload[640];
        // Gateways get the sequence numbers ending in 4 or 9, so "degraded" appears at 49, 99 and
        // so on. Those all belong to gw-2, since 49 / 5 = 9 is odd, as is 99 / 5 = 19.
        std::snprintf(payload, sizeof payload,
                      "{\"date\": \"%s\", \"id\": \"gw-%d\", \"seq\": %ld, \"state\": \"%s\", "
                      "\"uptime_s\": %ld, "
                      "\"links\": [{\"peer\": \"unit-01\", \"rssi\": %d}, {\"peer\": \"unit-02\", "
                      "\"rssi\": %d}], "
                      "\"firmware\": {\"version\": \"2.4.1\", \"channel\": \"stable\"}}",
                      local_time_with_milliseconds().c_str(), index + 1, sequence,
                      sequence % 50 == 49 ? "degraded" : "online", 3600 + sequence, rssi(random_),
                      rssi(random_));
        return {"site/gateway/gw-" + std::to_string(index + 1) + "/state", payload};
    }

    std::mt19937 random_;
    Unit units_[UNITS];
};

int usage_error(const std::string& why, const po::options_description& options) {
    std::cerr << "usage: trellum-sim [--address HOST:PORT] [--rate N] [--count N] [--burst N]\n"
              << "trellum-sim: error: " << why << "\n"
              << options;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    po::options_description options("options");
    options.add_options()("help,h", "show this help and exit")(
        "address", po::value<std::string>()->default_value("127.0.0.1:1883"),
        "broker as HOST:PORT")("rate", po::value<double>()->default_value(4),
                               "messages per second")("count", po::value<long>()->default_value(0),
                                                      "messages to send, 0 for no end")(
        "burst", po::value<long>(), "send N messages as fast as the broker takes them, then exit");
    po::variables_map vm;
    try {
        // The empty positional list makes a stray word an error instead of letting it pass
        // unnoticed.
        po::store(po::command_line_parser(argc, argv).options(options).positional({}).run(), vm);
        po::notify(vm);
    } catch (const po::error& e) {
        return usage_error(e.what(), options);
    }
    if (vm.count("help")) {
        std::cout << "trellum-sim: publishes telemetry to an MQTT broker\n" << options;
        return 0;
    }
    const std::string address = vm["address"].as<std::string>();
    const std::size_t colon = address.rfind(':');
    const double rate = vm["rate"].as<double>();
    const long burst = vm.count("burst") ? vm["burst"].as<long>() : 0;
    // A burst overrides --count. Zero is allowed for --count, where it means no end, but an
    // explicit --burst 0 is refused below.
    const long count = burst > 0 ? burst : vm["count"].as<long>();
    if (colon == std::string::npos || rate <= 0 || count < 0 || (vm.count("burst") && burst <= 0))
        return usage_error("the address must be HOST:PORT and the numbers positive", options);
    int port = 0;
    try {
        port = std::stoi(address.substr(colon + 1));
    } catch (const std::exception&) {
        return usage_error("the port is not a number", options);
    }

    std::signal(SIGINT, [](int) { stopping = true; });
    std::signal(SIGTERM, [](int) { stopping = true; });
    mosquitto_lib_init();
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    // Messages go out with QoS 1, so this runs once the broker has acknowledged one.
    mosquitto_publish_callback_set(client, [](mosquitto*, void*, int) { acknowledged++; });
    // A larger window keeps a burst from waiting on the broker's reply after every few messages.
    if (burst > 0) mosquitto_max_inflight_messages_set(client, 100);
    const int rc = mosquitto_connect(client, address.substr(0, colon).c_str(), port, 60);
    if (rc != MOSQ_ERR_SUCCESS) {
        std::cerr << "trellum-sim: cannot connect to " << address << ": "
                  << (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) << "\n";
        return 1;
    }
    mosquitto_loop_start(client);

    Telemetry telemetry(std::random_device{}());
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    auto due = std::chrono::steady_clock::now();
    long sent = 0;
    for (; !stopping && (count == 0 || sent < count); ++sent) {
        const auto [topic, payload] = telemetry.next(sent);
        // When the library reports that it is out of memory, the same message is offered again
        // after a pause, so the sequence has no gap from this.
        while (mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                 payload.data(), 1, false) == MOSQ_ERR_NOMEM)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (burst == 0) {
            // The due time advances from the previous due time, not from now, so delays do not add
            // up. At rate 4 the steps are 250 ms, and after a stall the late messages go out
            // without a pause.
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
            std::this_thread::sleep_until(due);
        }
    }
    // Publishing only hands messages to the library, so leaving at once could lose those still
    // under way. A signal ends the wait early.
    while (!stopping && acknowledged < sent)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Disconnecting comes first because loop_stop without force waits for the network thread,
    // which ends after a requested disconnect. The client can be destroyed only once that thread
    // is gone.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}
