/*
 * Copies argv from index 1 on into owned byte arrays, undecoded.
 */
#include "platform/program_arguments.h"

QList<QByteArray> ProgramArguments(int argc, char** argv) {
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QByteArray(argv[i]);
    }
    return arguments;
}
