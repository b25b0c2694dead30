#pragma once

#include "platform/page_blocks.h"

#include <cstddef>
#include <new>
#include <vector>

// Gives blocks of 128 KiB and more a mapping of their own, handed back to the
// system when freed. glibc keeps a freed block that size in its heap (it
// raises its bound for mappings to the biggest block freed so far), so a
// buffer made for one step of a pass would stay resident between passes.
template <typename T>
struct MappedAllocator {
    using value_type = T;
    static constexpr std::size_t kMappedBytes = 128 * 1024;

    MappedAllocator() = default;
    template <typename U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}  // allocators of one family convert

    T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kMappedBytes) {
            return static_cast<T*>(::operator new(bytes));
        }
        void* block = MapPages(bytes);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < kMappedBytes) {
            ::operator delete(block);
            return;
        }
        UnmapPages(block, bytes);
    }

    friend bool operator==(const MappedAllocator&, const MappedAllocator&) noexcept { return true; }
};

template <typename T>
using MappedVector = std::vector<T, MappedAllocator<T>>;
