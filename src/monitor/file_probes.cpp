#include "monitor/file_probes.h"

#include "core/numbered_error.h"
#include "core/text.h"
#include "monitor/name_table.h"
#include "platform/platform.h"

#include <QDate>
#include <QFile>
#include <QHash>
#include <QLocale>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

[[noreturn]] void RaiseSystemError(int error) {
    throw NumberedError(error, QString::fromLocal8Bit(std::strerror(error)));
}

// The locale's short date of one calendar day. Every pass stamps every file,
// so the format is fetched once and each day's text is formatted once; a
// change of the user's date format shows only after a restart.
const QString& ShortDateText(const std::tm& local) {
    static const QLocale locale;
    static const QString format = locale.dateFormat(QLocale::ShortFormat);
    static QHash<qint64, QString> days;
    const qint64 key =
        (static_cast<qint64>(local.tm_year) * 16 + local.tm_mon) * 32 + local.tm_mday;
    auto day = days.find(key);
    if (day == days.end()) {
        const QDate date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        day = days.insert(key, locale.toString(date, format));
    }
    return day.value();
}

void AppendTwoDigits(QString& text, int value) {
    text.append(QLatin1Char(static_cast<char>('0' + value / 10)));
    text.append(QLatin1Char(static_cast<char>('0' + value % 10)));
}

// The local time of that instant (not of today's offset), so stamps stay the
// same when daylight saving starts or ends.
QString StampText(time_t modified) {
    std::tm local{};
    if (localtime_r(&modified, &local) == nullptr) {
        RaiseSystemError(errno);
    }
    const QString& date = ShortDateText(local);
    QString text;
    text.reserve(date.size() + 9);
    text.append(date);
    text.append(QLatin1Char(' '));
    AppendTwoDigits(text, local.tm_hour);
    text.append(QLatin1Char(':'));
    AppendTwoDigits(text, local.tm_min);
    text.append(QLatin1Char(':'));
    AppendTwoDigits(text, local.tm_sec);
    return text;
}

bool IsMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// stat of an existing folder; 76 when the path names no folder.
struct stat StatFolder(const QString& path) {
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        if (IsMissing(error)) {
            RaisePathNotFound();
        }
        RaiseSystemError(error);
    }
    if (!S_ISDIR(info.st_mode)) {
        RaisePathNotFound();
    }
    return info;
}

// The path without trailing separators; a root keeps its one.
QString WithoutTrailingSeparators(const QString& path) {
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == kPathSeparator) {
        --end;
    }
    return path.left(end);
}

// Links are followed: a link to a regular file is a file of the folder (its
// stamp is the target's, as GetFileStamp sees it). A dangling or looping link,
// like a file removed since readdir, is no file. Where readdir already tells
// the type, a plain file or folder costs no stat: every pass lists every file.
bool IsRegularFile(int dirFd, const dirent& entry) {
    if (entry.d_type == DT_REG) {
        return true;
    }
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat info {};
    if (fstatat(dirFd, entry.d_name, &info, 0) != 0) {
        if (errno == ENOENT || errno == ELOOP) {
            return false;
        }
        RaiseSystemError(errno);
    }
    return S_ISREG(info.st_mode);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

FolderObject GetFolder(const QString& path) {
    StatFolder(path);
    return FolderObject{WithoutTrailingSeparators(path)};
}

QStringList ListFiles(const FolderObject& folder) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(QFile::encodeName(folder.path).constData()));
    if (!dir) {
        const int error = errno;
        if (IsMissing(error)) {
            RaisePathNotFound();
        }
        RaiseSystemError(error);
    }
    const int dirFd = dirfd(dir.get());
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                RaiseSystemError(errno);
            }
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        // A name that is not valid in the file-name encoding does not survive
        // decoding: its text would name no file, and every pass of the folder
        // would end with 53. Such a file cannot be watched and is passed over.
        const QString name = QFile::decodeName(entry->d_name);
        if (QFile::encodeName(name) != entry->d_name) {
            continue;
        }
        if (IsRegularFile(dirFd, *entry)) {
            names.append(name);
        }
    }
    return names;
}

QString GetFileStamp(const QString& path) {
    struct stat info {};
    if (stat(QFile::encodeName(path).constData(), &info) != 0) {
        const int error = errno;
        if (IsMissing(error)) {
            RaiseFileNotFound();
        }
        RaiseSystemError(error);
    }
    if (!S_ISREG(info.st_mode)) {
        RaiseFileNotFound();
    }
    return StampText(info.st_mtime);
}

QString GetFolderStamp(const QString& path) {
    const QString trimmed = TrimSpaces(path);
    // A path that ends in a separator is opened as given, surrounding spaces and all.
    const QString toOpen = trimmed.endsWith(kPathSeparator) ? path : trimmed + kPathSeparator;
    return StampText(StatFolder(toOpen).st_mtime);
}

void ListFolderFiles(const FolderObject& folder) {
    NameTable& table = TheNameTable();
    table.mFileCount = 0;
    table.gIdx = 0;
    // Names are kept exactly as listed: a name with surrounding spaces names
    // its file only untrimmed.
    for (const QString& name : ListFiles(folder)) {
        if (table.gIdx == kNameTableSize) {
            RaiseSubscriptOutOfRange();
        }
        table.gFileNames[table.gIdx] = name;
        ++table.gIdx;
    }
    if (table.gIdx != 0) {
        table.gFileMax = table.gIdx - 1;
    }
    table.mFileCount = static_cast<int16_t>(table.gIdx);
}

QString JoinPath(const QString& folder, const QString& name) {
    return folder + kPathSeparator + name;
}
