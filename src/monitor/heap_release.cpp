#include "monitor/heap_release.h"

#include <malloc.h>

void PrepareHeapForALongRun() {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void HandBackFreeMemory() {
    malloc_trim(0);
}
