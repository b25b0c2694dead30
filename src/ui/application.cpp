#include "ui/application.h"

#include <cstdio>

// Placeholder until the windows exist.
int RunTessaline(int, char**) {
    std::fputs("Tessaline: not built yet\n", stderr);
    return 1;
}
