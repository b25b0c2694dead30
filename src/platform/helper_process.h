#pragma once

#include <QByteArray>
#include <QtGlobal>

// What a short-lived helper process of the service needs of the system.

// Has the system end this process when its parent ends (PR_SET_PDEATHSIG
// with SIGKILL; on Windows a thread that waits for the parent).
void EndWithParent();

// No core dump of this process, and no attach by a debugger of the same
// user (PR_SET_DUMPABLE 0; on Windows the default access list already keeps
// other users out).
void KeepMemoryPrivate();

// A reader gone is told by a failed write, not by a signal (SIGPIPE ignored).
void IgnoreBrokenPipes();

// The process id of this process's parent; on Windows the id it had when
// this process started.
qint64 ParentProcessId();

// All of standard input, read as bytes until its end.
QByteArray ReadStandardInput();

// Up to `size` bytes of standard input: how many were read, 0 at its end,
// -1 on a failure.
qint64 ReadStandardInputSome(char* into, qint64 size);

// Writes all of `bytes` to standard output, unchanged; false when it did not go whole.
bool WriteStandardOutput(const QByteArray& bytes);
