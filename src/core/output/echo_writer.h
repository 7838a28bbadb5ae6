#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "core/output/console.h"

namespace pelworth {

// Writes standard output on a thread of its own, so that an output nobody reads (a paused pager,
// a terminal stopped with Ctrl+S) never holds up the dispatch thread, the log, the window or the
// end of the program. Whatever does not fit in the bounded buffer is dropped and counted, echo
// blocks and other lines alike; the log is the record. Once output moves again, one line says
// how many were dropped.
class EchoWriter : public Console {
  public:
    static constexpr std::size_t DEFAULT_CAPACITY = 4 * 1024 * 1024;

    explicit EchoWriter(int fd, std::size_t capacity = DEFAULT_CAPACITY);
    // Waits a moment for what is queued to be written; an output that does not move is left
    // behind with its thread, so that the program can end.
    ~EchoWriter() override;
    EchoWriter(const EchoWriter&) = delete;
    EchoWriter& operator=(const EchoWriter&) = delete;

    // Queues one echo block, or drops it when the buffer is full. A block larger than the whole
    // buffer is taken when nothing else waits.
    void echo(std::string_view block) override;
    // Queues other text (failure descriptions, request bodies, the banner), or drops it, counted
    // apart from echo blocks, when the buffer is full.
    void write(std::string_view text) override;
    // Waits until everything queued has been written; false when `timeout` passed first.
    bool flush(std::chrono::milliseconds timeout);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace pelworth
