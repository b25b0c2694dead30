#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <array>

class SettingsDatabase;

// Writes one report into the outbox as its lines come, inside the caller's
// transaction, in chunks of whole lines of about kChunkBytes of UTF-8: the
// report is never held whole, neither here nor in one bind. Lines go in
// sections, read back in section order whatever order they were written in
// (a pass knows the lines that head its report only once it has scanned).
// Nothing is written before a first line; Finish writes the rest.
class OutboxReportWriter {
  public:
    static constexpr qsizetype kChunkBytes = 64 * 1024;
    static constexpr int kSections = 4;

    // Keeps the report's first `keptLines` lines for FirstLines.
    explicit OutboxReportWriter(SettingsDatabase& db, int keptLines = 0);

    // Whole lines, each ending in a line feed.
    void Append(QStringView lines, int section = 0);
    void Finish();

    qint64 Lines() const { return lines_; }
    // UTF-8 bytes with CR LF line ends.
    qint64 Bytes() const { return bytes_; }
    // The first lines in report order, each with its line feed.
    QString FirstLines() const;

  private:
    struct Section {
        QByteArray pending;
        qint64 pendingLines = 0;
        qint64 chunks = 0;
        QStringList first;
    };
    void WriteChunk(int section);

    SettingsDatabase& db_;
    int keptLines_;
    qint64 report_ = 0;  // its t_outbox row once written
    qint64 lines_ = 0;
    qint64 bytes_ = 0;
    std::array<Section, kSections> sections_;
};
