#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelworth {

// Blocks of a fixed size, each a mapping of its own piece of a file, so that what they hold lives
// in the page cache (written back and dropped as the system needs) rather than in the process's
// anonymous memory. Without a file, or where it cannot grow, anonymous mappings stand in. Not
// thread-safe: its owner locks.
class MappedBlocks {
  public:
    // Takes `file` (unlinked, read and write; -1 for none).
    MappedBlocks(int file, std::size_t block_bytes);
    ~MappedBlocks();
    MappedBlocks(const MappedBlocks&) = delete;
    MappedBlocks& operator=(const MappedBlocks&) = delete;

    // A new block; none when not even memory can be had, and `failure` says why. Its space is
    // taken on the disk before it is mapped: writing to a mapped page of a full disk would end
    // the program.
    void* add(std::string& failure);
    void* block(std::size_t index) const { return blocks_[index]; }
    // Unmaps every block and gives the file's space back.
    void clear();

  private:
    int file_;
    std::size_t block_bytes_;
    std::vector<void*> blocks_;
};

}  // namespace pelworth
