#include "monitor/mapped_allocator.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

// Whether the page at `address` is mapped into this process.
bool IsMapped(uintptr_t address) {
    unsigned char resident = 0;
    errno = 0;
    return mincore(reinterpret_cast<void*>(address), 1, &resident) == 0 || errno != ENOMEM;
}

}  // namespace

// A big buffer freed is handed back to the system at once, not kept in the
// heap for the rest of the run.
TEST(MappedAllocatorTest, ABigBufferIsAMappingOfItsOwnGoneWhenFreed) {
    // As after a first pass: glibc, having freed a bigger block, keeps blocks
    // of this size in its heap.
    void* volatile bigger = std::malloc(size_t{4} << 20);
    std::free(bigger);
    uintptr_t page = 0;
    {
        MappedVector<char16_t> big(MappedAllocator<char16_t>::kMappedBytes);
        big.back() = u'x';
        page = reinterpret_cast<uintptr_t>(big.data());
        EXPECT_EQ(page % static_cast<uintptr_t>(getpagesize()), 0u);
        EXPECT_TRUE(IsMapped(page));
        MappedVector<char16_t> small(64, u'y');  // from the heap, as any vector's
        EXPECT_EQ(small.back(), u'y');
    }
    EXPECT_FALSE(IsMapped(page));
}
