#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace pelworth {

// A fleet of simulated devices, read and checked: `count` identities made from `id` ({n}, or
// {n:WIDTH} zero-padded, for 1 to count), each publishing `payload` on `topic` ({id} and {n}
// filled in, then the publish templates: {{seq}} counting per device) every `every`, for
// `duration` or `messages` per device.
struct Fleet {
    std::filesystem::path file;
    std::string name;
    std::uint64_t count = 0;
    std::string id = "device-{n}";
    std::string topic;
    std::string payload;
    std::chrono::milliseconds every{1000};
    std::optional<std::chrono::milliseconds> duration;
    std::optional<std::uint64_t> messages;  // per device
    int qos = 0;
    bool retain = false;

    // The identity of device `n`, from 1.
    std::string identity(std::uint64_t n) const;
    // `text` with {id} and {n} of device `n`.
    std::string for_device(const std::string& text, std::uint64_t n) const;
    // Messages a second that the whole fleet aims at.
    double target_rate() const;
};

}  // namespace pelworth
