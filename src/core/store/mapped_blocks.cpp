#include "core/store/mapped_blocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelworth {

MappedBlocks::MappedBlocks(int file, std::size_t block_bytes)
    : file_(file), block_bytes_(block_bytes) {}

MappedBlocks::~MappedBlocks() {
    clear();
    if (file_ >= 0) ::close(file_);
}

void* MappedBlocks::add(std::string& failure) {
    void* mapped = MAP_FAILED;
    const auto at = static_cast<off_t>(blocks_.size() * block_bytes_);
    if (file_ >= 0 && ::posix_fallocate(file_, at, static_cast<off_t>(block_bytes_)) == 0)
        mapped = ::mmap(nullptr, block_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, file_, at);
    // A file that cannot grow (full disk, size limit) leaves the block in memory: the messages
    // it indexes are still kept and listed.
    if (mapped == MAP_FAILED)
        mapped = ::mmap(nullptr, block_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (mapped == MAP_FAILED) {
        failure = std::strerror(errno);
        return nullptr;
    }
    blocks_.push_back(mapped);
    return mapped;
}

void MappedBlocks::clear() {
    for (void* block : blocks_) ::munmap(block, block_bytes_);
    blocks_.clear();
    if (file_ < 0) return;
    // Should this fail, the file keeps its size and its pieces are mapped again from the start.
    const int kept_size = ::ftruncate(file_, 0);
    static_cast<void>(kept_size);
}

}  // namespace pelworth
