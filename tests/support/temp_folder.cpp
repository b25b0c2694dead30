/*
 * Makes files and folders for a test below one temporary folder and sets file times. The makers
 * get their full path from Sub(), and both time functions end in SetFileTimes().
 */
#include "support/temp_folder.h"

#include "platform/file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

// Paths in the system's own form (C:\...\a.txt on Windows), as the
// program writes them.
TempFolder::TempFolder() : path_(QDir::toNativeSeparators(dir_.path())) {
    EXPECT_TRUE(dir_.isValid());
}

QString TempFolder::Sub(const QString& relative) const {
    return path_ + QDir::separator() + QDir::toNativeSeparators(relative);
}

QString TempFolder::MakeFolder(const QString& relative) const {
    const QString full = Sub(relative);
    EXPECT_TRUE(QDir().mkpath(full)) << full.toStdString();
    return full;
}

QString TempFolder::WriteFile(const QString& relative, const QByteArray& content) const {
    const QString full = Sub(relative);
    // Parents first: opening for writing makes no folders.
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << full.toStdString();
    file.write(content);
    return full;
}

QString TempFolder::CopyTemplate(const QString& relative) const {
    const QString full = Sub(relative);
    QDir().mkpath(QFileInfo(full).path());
    EXPECT_TRUE(QFile::copy(QStringLiteral(TESSALINE_TEMPLATE_PATH), full)) << full.toStdString();
    // QFile::copy takes over the template's permissions; without this a read-only template would
    // give a database that refuses writes.
    QFile::setPermissions(full, QFile::ReadOwner | QFile::WriteOwner);
    return full;
}

void SetModificationTime(const QString& path, qint64 secondsSinceEpoch) {
    // Seconds become milliseconds: 2 is passed on as 2000.
    ASSERT_TRUE(SetFileTimes(path, secondsSinceEpoch * 1000)) << path.toStdString();
}

void ShiftModificationTime(const QString& path, qint64 seconds) {
    struct stat info {};
    // On failure ASSERT returns here, so no time is computed from an unfilled info.
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    SetModificationTime(path, static_cast<qint64>(info.st_mtime) + seconds);
}
