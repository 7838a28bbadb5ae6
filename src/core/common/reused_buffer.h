#pragma once

#include <cstddef>
#include <string>

namespace pelworth {

inline constexpr std::size_t KEPT_BUFFER_BYTES = 64 * 1024;

// Empties a buffer that is reused from message to message, keeping its storage so that a message
// costs no allocation once it has grown; storage that a huge message grew beyond `kept` bytes is
// let go, so that one such message does not hold its memory for the rest of the run.
inline std::string& emptied_for_reuse(std::string& buffer, std::size_t kept = KEPT_BUFFER_BYTES) {
    if (buffer.capacity() > kept)
        std::string().swap(buffer);
    else
        buffer.clear();
    return buffer;
}

}  // namespace pelworth
