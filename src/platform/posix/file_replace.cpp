/*
 * Renames a file over another and stamps a file's times, both reporting failure as false only.
 */
#include "platform/file_replace.h"

#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>

bool RenameOver(const QString& from, const QString& to) {
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool SetFileTimes(const QString& path, qint64 msecsSinceEpoch) {
    // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500000000 ns.
    const timespec time{static_cast<time_t>(msecsSinceEpoch / 1000),
                        static_cast<long>(msecsSinceEpoch % 1000) * 1000000};
    // Access time first, then modification time.
    const timespec times[2] = {time, time};
    // The file itself, never what a link of that name points to.
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) ==
           0;
}
