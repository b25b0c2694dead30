/*
 * Takes zeroed, writable pages straight from the system, or null on failure.
 */
#include "platform/page_blocks.h"

#include <windows.h>

void* MapPages(std::size_t bytes) noexcept {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void UnmapPages(void* block, std::size_t) noexcept {
    // MEM_RELEASE demands a size of 0 and frees the whole block.
    VirtualFree(block, 0, MEM_RELEASE);
}
