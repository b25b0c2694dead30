#pragma once

#include "core/settings_database.h"
#include "monitor/change_scan.h"
#include "monitor/file_probes.h"
#include "support/fake_platform.h"
#include "support/scoped_time_zone.h"
#include "support/stored_rows.h"
#include "support/temp_folder.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

// Japan's time zone (UTC+9, no daylight saving) and two instants with the
// stamps they read as there, worked out by hand: tests that check stored stamps
// set the zone first and give their files these times.
constexpr const char* kJapanTime = "JST-9";
constexpr qint64 kMorning = 1797896840;  // 2026/12/22 08:47:20
constexpr qint64 kEvening = 1797932901;  // 2026/12/22 18:48:21

// A temp folder holding a fresh settings database open in State().gCn, with
// the shared state reset around the test and a change scan of its own.
class MonitorTest : public testing::Test {
  protected:
    MonitorTest();
    ~MonitorTest() override;

    SettingsDatabase& Db();
    // One pass of the test's own change scan; its report.
    QString Scan();
    // Makes a watched folder inside the temp folder; returns its path.
    QString MakeWatched(const QString& name) const { return temp.MakeFolder(name); }
    // Adds the folder to t_folder, as the folder list does.
    void Watch(const QString& folder);
    // A watched folder holding `files`, with its baseline taken.
    QString WatchedFolder(const QString& name, const QStringList& files = {});
    // The folder's t_file rows as "file=TimeStamp", sorted.
    QStringList Baseline(const QString& folder);
    // SQLite's data_version seen from a second connection: it moves whenever
    // the program's connection commits.
    int DataVersion();
    // Runs one statement on a second connection to the same file.
    void RunOnSecondConnection(const QString& sql);

    TempFolder temp;
    FakePlatform platform{temp.Path()};
    QString dbPath;
    ChangeScan scan;

  private:
    QSqlDatabase SecondConnection();
    QString probeConnection_;
};

// The names of ListFilesWithTimes, in its order.
QStringList ListFiles(const FolderObject& folder);
// Writes a file whose name is the raw bytes `name` (not necessarily UTF-8).
void WriteRawNamedFile(const QString& folder, const QByteArray& name);
// Files name0 .. name<count-1> in the folder.
void WriteNumberedFiles(const QString& folder, int count, const QString& prefix = "f");
