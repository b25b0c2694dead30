/*
 * Gives each monitor test a fresh settings database and the steps the tests share: creating and
 * recording folders, reading stored rows, and looking at the database from outside. Db() is the
 * program's connection; a second one, opened on first use, sees the file as another program would.
 */
#include "monitor_fixture.h"

#include "core/shared_state.h"
#include "monitor/file_probes.h"
#include "monitor/folder_baseline.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <fcntl.h>
#include <unistd.h>

MonitorTest::MonitorTest() {
    dbPath = temp.CopyTemplate();
    State().gCn = std::make_unique<SettingsDatabase>(dbPath);
}

MonitorTest::~MonitorTest() {
    // Qt keeps the connection registered under its name after the returned QSqlDatabase copies are
    // gone, so it is removed by name, and only if a test opened it.
    if (!probeConnection_.isEmpty()) {
        QSqlDatabase::removeDatabase(probeConnection_);
    }
}

QString MonitorTest::Scan() {
    return scan.ScanFolders().report;
}

SettingsDatabase& MonitorTest::Db() {
    return *State().gCn;
}

void MonitorTest::Watch(const QString& folder) {
    // GetFolderStamp runs first and throws when the folder cannot be opened, so no row is stored
    // in that case.
    Db().AddFolder(folder, GetFolderStamp(folder));
}

QString MonitorTest::WatchedFolder(const QString& name, const QStringList& files) {
    const QString folder = MakeWatched(name);
    for (const QString& file : files) {
        temp.WriteFile(name + "/" + file);
    }
    Watch(folder);
    SnapshotFolder(GetFolder(folder));
    return folder;
}

QStringList MonitorTest::Baseline(const QString& folder) {
    QStringList rows;
    for (const FileRow& row : StoredFileRows(Db(), folder)) {
        EXPECT_EQ(row.folder, folder);
        rows.append(row.file + "=" + row.timeStamp);
    }
    rows.sort();
    return rows;
}

QSqlDatabase MonitorTest::SecondConnection() {
    if (probeConnection_.isEmpty()) {
        probeConnection_ = "monitor-probe";
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", probeConnection_);
        db.setDatabaseName(dbPath);
        EXPECT_TRUE(db.open());
    }
    return QSqlDatabase::database(probeConnection_);
}

void MonitorTest::RunOnSecondConnection(const QString& sql) {
    QSqlQuery query(SecondConnection());
    EXPECT_TRUE(query.exec(sql)) << sql.toStdString();
}

int MonitorTest::DataVersion() {
    // SQLite moves data_version only for commits made by other connections, so a change made
    // through RunOnSecondConnection does not show here.
    QSqlQuery query("PRAGMA data_version", SecondConnection());
    EXPECT_TRUE(query.next());
    return query.value(0).toInt();
}

void WriteRawNamedFile(const QString& folder, const QByteArray& name) {
    // The name's bytes reach open() unchanged; a QString path could not carry a name that is not
    // valid UTF-8.
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    close(fd);
}

void WriteNumberedFiles(const QString& folder, int count, const QString& prefix) {
    for (int i = 0; i < count; ++i) {
        QFile file(folder + "/" + prefix + QString::number(i));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
}

QStringList ListFiles(const FolderObject& folder) {
    QStringList names;
    for (const ListedFile& file : ListFilesWithTimes(folder)) {
        names.append(file.name);
    }
    return names;
}
