#include "monitor/heap_release.h"

#include "platform/heap.h"

void ShareOneHeap() {
    UseOneHeapArena();
}

void HandBackFreeMemory() {
    TrimHeap();
}
