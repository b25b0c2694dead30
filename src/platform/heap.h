#pragma once

// The C library's heap.

// Makes every thread allocate from the main heap (glibc's M_ARENA_MAX 1).
void UseOneHeapArena();
// Hands the heap's free pages back to the system (glibc's malloc_trim).
void TrimHeap();
