#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/monitor/message_query.h"
#include "core/store/message_store.h"

namespace pelworth {

// The kept messages from `first` up to `last` (no further than the store's size) that match,
// oldest first. Two threads share the range; `read` counts the messages looked at. What it finds
// before `cancelled` is returned.
std::vector<std::uint32_t> search_store(const MessageStore& store, const MessageQuery& query,
                                        std::size_t first, std::size_t last,
                                        const std::atomic<bool>& cancelled,
                                        std::atomic<std::size_t>* read = nullptr);

}  // namespace pelworth
