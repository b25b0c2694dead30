#pragma once

#include <QByteArray>
#include <QList>

// This program's arguments after its name, each as bytes: on POSIX argv as
// the caller gave it; on Windows the wide command line as the system parses
// it (CommandLineToArgvW), in WTF-8, since argv there went through the ANSI
// code page and lost whatever it cannot hold (a Japanese folder name).
QList<QByteArray> ProgramArguments(int argc, char** argv);
