/*
 * Forwards heap control to the platform layer and counts trim requests.
 */
#include "monitor/heap_release.h"

#include "platform/heap.h"

void ShareOneHeap() {
    UseOneHeapArena();
}

namespace {
// Counts calls, whether or not TrimHeap released anything.
std::size_t handBacks = 0;
}  // namespace

void HandBackFreeMemory() {
    ++handBacks;
    TrimHeap();
}

std::size_t HandBacksSoFar() {
    return handBacks;
}
