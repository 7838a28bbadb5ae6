#pragma once

#include <cstdint>
#include <string>

namespace pelworth {

// "2026-12-18T09:30:01.250Z": UTC to the millisecond, as machines read it back.
void append_iso_time(std::string& out, std::int64_t time_ms);

}  // namespace pelworth
