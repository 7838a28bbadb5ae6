/*
 * Turns a device's number into its identity and its topic, and works out the rate a fleet aims at;
 * for_device() builds on identity(), so a text that holds {id} gets the padded number too.
 */
#include "core/fleet/fleet.h"

namespace pelworth {

namespace {

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::string Fleet::identity(std::uint64_t n) const {
    std::string out = id;
    for (std::size_t at = out.find("{n"); at != std::string::npos; at = out.find("{n", at)) {
        const std::size_t end = out.find('}', at);
        if (end == std::string::npos) break;
        std::size_t width = 0;
        if (out[at + 2] == ':') width = std::stoul(out.substr(at + 3, end - at - 3));
        std::string number = std::to_string(n);
        // Padding only adds zeros: {n:4} turns 7 into 0007, while 12345 keeps its five digits.
        if (number.size() < width) number.insert(0, width - number.size(), '0');
        out.replace(at, end - at + 1, number);
        at += number.size();
    }
    return out;
}

std::string Fleet::for_device(const std::string& text, std::uint64_t n) const {
    std::string out = text;
    replace_all(out, "{id}", identity(n));
    replace_all(out, "{n}", std::to_string(n));
    return out;
}

double Fleet::target_rate() const {
    // The interval is in milliseconds: 100 devices every 500 ms aim at 200 messages a second.
    return static_cast<double>(count) * 1000.0 / static_cast<double>(every.count());
}

}  // namespace pelworth
