#pragma once

#include <cstddef>

// Memory of its own from the system, in whole pages, handed back to the
// system when freed (mmap; VirtualAlloc on Windows).

// A block of at least `bytes`, readable and writable; nullptr when there is none.
void* MapPages(std::size_t bytes) noexcept;
// Hands back a block of MapPages with the size it was asked for.
void UnmapPages(void* block, std::size_t bytes) noexcept;
