/*
 * Keeps malloc to one arena and trims it on request.
 */
#include "monitor/heap_release.h"

#include <malloc.h>

void ShareOneHeap() {
    mallopt(M_ARENA_MAX, 1);
}

void HandBackFreeMemory() {
    malloc_trim(0);
}
