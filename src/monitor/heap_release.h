#pragma once

#include <cstddef>

// A long run holds little between passes, but a big pass or a big mail
// leaves megabytes of freed heap behind; these hand it back to the system.

// Makes every thread allocate from the main heap, whose free pages can all be
// handed back: glibc gives each thread that sends a mail a heap of its own and
// keeps its free top for good. Call before the first mail thread starts.
void ShareOneHeap();

// Hands the free pages of the heap back to the system (malloc_trim); a few
// milliseconds with a big heap, so only after a pass that stored a report, a
// mail, or a big first pass: never after a pass that found nothing.
void HandBackFreeMemory();

// How many times HandBackFreeMemory ran in this process.
std::size_t HandBacksSoFar();
