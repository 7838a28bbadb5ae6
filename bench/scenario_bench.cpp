// How exactly a scenario's expectation judges time: a unit that answers after 1, 80 and 120 ms,
// each against `within: 100ms`, fifty times, over a local broker. Prints how many passed and the
// times measured from the trigger to the answer's arrival.
#include <mosquitto.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/client/mqtt_client.h"
#include "core/payload/member_value.h"
#include "core/scenario/scenario_file.h"
#include "core/scenario/scenario_runner.h"

using namespace pelworth;

namespace {

// Discards what the client would print, which keeps it out of the results.
class Quiet : public Console {
  public:
    void write(std::string_view) override {}
};

// Answers cmd/bench on units/bench/state after the payload's delay_ms, as a slow unit would.
void on_command(mosquitto* client, void*, const mosquitto_message* message) {
    // Taken first, so that reading the payload and starting the thread come out of the delay
    // rather than adding to it.
    const auto received = std::chrono::steady_clock::now();
    // Copied with its length: the payload need not end in a zero, and the library frees the
    // message when the callback returns, before the thread answers.
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    const double delay = number_at(payload, {"delay_ms"}).value_or(0);
    // Waits in a thread of its own, since sleeping in the callback would hold up the network loop.
    // A delay of 80 becomes 80,000 us after arrival.
    std::thread([client, payload,
                 until =
                     received + std::chrono::microseconds(static_cast<long long>(delay * 1000))] {
        std::this_thread::sleep_until(until);
        mosquitto_publish(client, nullptr, "units/bench/state", static_cast<int>(payload.size()),
                          payload.data(), 0, false);
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: scenario_bench PORT FOLDER\n";
        return 2;
    }
    const int port = std::stoi(argv[1]);
    const std::filesystem::path folder = argv[2];
    mosquitto_lib_init();
    mosquitto* unit = mosquitto_new(nullptr, true, nullptr);
    // Sends small packets at once; held back to be joined with others, they would add to the times
    // judged.
    mosquitto_int_option(unit, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_callback_set(unit, &on_command);
    mosquitto_connect(unit, "127.0.0.1", port, 60);
    mosquitto_subscribe(unit, nullptr, "cmd/bench", 0);
    mosquitto_loop_start(unit);

    Quiet quiet;
    MqttClient client(quiet);
    client.set_no_delay();
    MessageWatch watch;
    // Added before connecting, so that no message passes the watch by. It holds a reference to
    // watch.
    client.tap().add([&](std::string_view topic, std::string_view payload, Delivery delivery,
                         const std::optional<MessageProperties>& properties) {
        watch.offer(topic, payload, delivery.retain, properties);
    });
    client.connect_to_broker("127.0.0.1", std::to_string(port), std::nullopt, std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ScenarioServices services;
    services.publisher = &client.publisher();
    services.watch = &watch;
    const std::atomic<bool> cancelled{false};

    constexpr int RUNS = 50;
    // The limit of 100 ms lies between the last two: exact judging passes every answer after 1 and
    // 80 ms and none after 120 ms.
    for (const int delay : {1, 80, 120}) {
        int passed = 0;
        std::vector<long long> times;
        for (int i = 0; i < RUNS; ++i) {
            const auto file = folder / "accuracy.yaml";
            // The temporary stream closes the file at the end of this statement, before it is
            // read. The number n ties each answer to its run: a 120 ms answer to n = 4 that comes
            // during the next run does not meet n == 5.
            std::ofstream(file) << "name: accuracy\nsteps:\n"
                                << "  - publish: {topic: cmd/bench, qos: 0, payload: {delay_ms: "
                                << delay << ", n: " << i << "}}\n"
                                << "  - expect: {topic: units/bench/state, where: n == " << i
                                << ", within: 100ms}\n";
            const ScenarioResult result =
                run_scenario(read_scenario(file, from_process_environment), services, cancelled);
            passed += result.passed();
            // Step 1 is the expectation, after the publish at 0. Failed runs give no time, so the
            // list can be empty, as the check before front() allows for.
            if (result.passed()) times.push_back(result.steps[1].ms);
        }
        std::sort(times.begin(), times.end());
        std::printf("answer after %3d ms, within: 100ms: %d of %d passed", delay, passed, RUNS);
        if (!times.empty()) std::printf("; measured %lld to %lld ms", times.front(), times.back());
        std::printf("\n");
    }
    // Stopped explicitly because watch, declared after the client, is destroyed before it, while
    // the tap still refers to it.
    client.stop();
    // Forced, as no disconnect was sent: an unforced stop would wait for one.
    mosquitto_loop_stop(unit, true);
    mosquitto_destroy(unit);
    return 0;
}
