/*
 * Finds a sibling executable through the /proc/self/exe link, replaces this process with it, and
 * names a folder's foreign owner when running as root. Failures come back as an empty path or
 * nullopt, never as an exception of their own.
 */
#include "platform/program_handover.h"

#include <QFile>

#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::filesystem::path ProgramBesideThis(const char* name) {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path() / name;
}

std::optional<int> RunInPlace(const std::filesystem::path& program, char** argv) {
    if (!program.empty() && access(program.c_str(), X_OK) == 0) {
        execv(program.c_str(), argv);
    }
    return std::nullopt;
}

std::optional<QString> ForeignOwnerForRoot(const QString& folder) {
    struct stat info {};
    if (geteuid() != 0 || stat(QFile::encodeName(folder).constData(), &info) != 0 ||
        info.st_uid == 0) {
        return std::nullopt;
    }
    const passwd* owner = getpwuid(info.st_uid);
    // A uid without a passwd entry is given as digits: 1005 becomes "1005".
    return owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(info.st_uid);
}
