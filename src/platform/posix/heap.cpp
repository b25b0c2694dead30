/*
 * Limits malloc to one arena and returns free heap memory.
 */
#include "platform/heap.h"

#include <malloc.h>

void UseOneHeapArena() {
    mallopt(M_ARENA_MAX, 1);
}

void TrimHeap() {
    malloc_trim(0);
}
