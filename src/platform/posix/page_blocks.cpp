/*
 * Maps private anonymous pages and turns mmap's MAP_FAILED into nullptr, so callers test for null.
 */
#include "platform/page_blocks.h"

#include <sys/mman.h>

void* MapPages(std::size_t bytes) noexcept {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void UnmapPages(void* block, std::size_t bytes) noexcept {
    munmap(block, bytes);
}
