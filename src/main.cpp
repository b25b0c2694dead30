/*
 * Hands the command line to RunTessaline and exits with its result.
 */
#include "ui/application.h"

int main(int argc, char** argv) {
    return RunTessaline(argc, argv);
}
