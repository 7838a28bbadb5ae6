/*
 * Floods a pipe that nobody reads with far more text than the writer may hold, then starts a
 * reader and checks the books: each numbered line and each echo block must turn up in the drained
 * text or in the count of a drop note. The order of steps matters. The flood ends before the
 * reader thread exists, the flush comes before the write end is closed, and the close comes before
 * the join, because the reader's loop stops only at end of file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "core/output/echo_writer.h"

using namespace pelworth;

namespace {

// An output that nobody reads holds a bounded amount, echo blocks and other lines alike; once it
// moves, one line counts what was dropped, and nothing else is missing.
TEST(EchoWriter, AnUnreadOutputHoldsABoundedAmountAndCountsWhatItDropped) {
    constexpr std::size_t CAPACITY = 64 * 1024;
    constexpr int LINES = 20000;
    constexpr int BLOCKS = 5000;
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // The kernel takes this many bytes even while nobody reads, so they belong to the bound
    // checked below.
    const auto pipe_size = static_cast<std::size_t>(::fcntl(pipe_ends[1], F_GETPIPE_SZ));
    std::string drained;
    {
        EchoWriter writer(pipe_ends[1], CAPACITY);
        for (int i = 0; i < LINES; ++i)
            writer.print_line("line " + std::to_string(i) + " " + std::string(200, 'x'));
        for (int i = 0; i < BLOCKS; ++i)
            writer.echo("RECEIVED: " + std::string(300, 'b') + "\nTOPIC: t\n---\n");
        std::thread reader([&] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
                drained.append(buffer, static_cast<std::size_t>(n));
        });
        writer.print_line("last");
        EXPECT_TRUE(writer.flush(std::chrono::seconds(30)));
        ::close(pipe_ends[1]);
        reader.join();
    }
    ::close(pipe_ends[0]);
    // With a 64 KiB pipe this allows 197,632 bytes, against more than 5 million written.
    EXPECT_LE(drained.size(), pipe_size + 2 * CAPACITY + 1024);
    // One note each time output moved again after drops; how many depends on the machine's pace.
    const std::regex note(
        R"(\[(?:(\d+) echo blocks)?(?: and )?(?:(\d+) other lines)? dropped while standard output was not read\]\n)");
    std::size_t dropped_blocks = 0;
    std::size_t dropped_lines = 0;
    for (auto it = std::sregex_iterator(drained.begin(), drained.end(), note);
         it != std::sregex_iterator(); ++it) {
        // A note may name only blocks or only lines, and std::stoul throws on the empty text of an
        // unmatched group.
        if ((*it)[1].matched) dropped_blocks += std::stoul((*it)[1]);
        if ((*it)[2].matched) dropped_lines += std::stoul((*it)[2]);
    }
    EXPECT_GT(dropped_blocks + dropped_lines, 0u) << drained.substr(0, 200);
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = drained.find(what); at != std::string::npos;
             at = drained.find(what, at + 1))
            ++n;
        return n;
    };
    // The search needs a line feed before the word, which the very first line of the output lacks.
    EXPECT_EQ(count("\nline ") + (drained.starts_with("line ") ? 1 : 0) + dropped_lines,
              static_cast<std::size_t>(LINES));
    EXPECT_EQ(count("RECEIVED: ") + dropped_blocks, static_cast<std::size_t>(BLOCKS));
    EXPECT_TRUE(drained.ends_with("last\n"));
}

}  // namespace
