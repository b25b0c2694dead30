#include "platform/heap.h"

#include <malloc.h>

// The C runtime's heap on Windows is one heap for every thread.
void UseOneHeapArena() {}

void TrimHeap() {
    _heapmin();
}
