/*
 * Makes a telemetry message whose topic and JSON payload follow from its index alone, so that
 * every run works on the same data.
 */
#pragma once

#include <cstdio>
#include <string>

#include "core/message/mqtt_message.h"

// The `i`th of a stream of telemetry messages of about 260 bytes from 50 units.
inline pelworth::MqttMessage telemetry_message(int i) {
    // Larger than the payload needs; snprintf would cut off a longer one, not overrun.
    char payload[320];
    std::snprintf(payload, sizeof payload,
                  "{\"date\": \"2026-12-16 12:00:00.%03d\", \"unit\": \"unit-%02d\", \"seq\": %d, "
                  "\"schedule_active\": true, \"battery\": %d.5, \"signal_strength\": -%d, "
                  "\"mode\": \"%s\", \"position\": {\"lat\": 52.%05d, \"lon\": 4.%05d}, "
                  "\"loiter_time_remaining\": %d, \"firmware\": \"2.4.1\"}",
                  i % 1000, i % 50, i, i % 100, 40 + i % 50, i % 7 == 0 ? "dock" : "patrol",
                  i % 99991, i % 99989, i % 1800);
    // The number is not padded here: 7 gives unit-7 in the topic but unit-07 in the payload.
    return pelworth::MqttMessage("devices/trellum/unit-" + std::to_string(i % 50) + "/telemetry",
                                 payload);
}
