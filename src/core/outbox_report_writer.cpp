/*
 * Splits a report into chunks and stores them through SettingsDatabase while it is still being
 * produced. Append gathers text per section and writes a chunk whenever a section has enough;
 * Finish must follow the last Append, since what is still pending reaches the database only then.
 * Line and byte totals run across all sections.
 */
#include "core/outbox_report_writer.h"

#include "core/settings_database.h"

#include <algorithm>

OutboxReportWriter::OutboxReportWriter(SettingsDatabase& db, int keptLines)
    : db_(db), keptLines_(keptLines) {}

void OutboxReportWriter::Append(QStringView lines, int section) {
    Section& into = sections_.at(static_cast<size_t>(section));
    // Each section keeps up to keptLines_ lines of its own, because an earlier section may still
    // be filled later; FirstLines cuts the total.
    for (qsizetype start = 0; into.first.size() < keptLines_ && start < lines.size();) {
        const qsizetype feed = lines.indexOf(u'\n', start);
        const qsizetype end = feed < 0 ? lines.size() : feed + 1;
        into.first.append(lines.sliced(start, end - start).toString());
        start = end;
    }
    // A slice of whole lines at a time, so that a chunk is never much more
    // than kChunkBytes whatever the caller hands over at once.
    constexpr qsizetype kSliceChars = kChunkBytes / 4;
    for (qsizetype start = 0; start < lines.size();) {
        qsizetype end = std::min(lines.size(), start + kSliceChars);
        if (end < lines.size()) {
            const qsizetype feed = lines.lastIndexOf(u'\n', end - 1);
            // Without a line feed in the window, the slice grows to the end of that long line: a
            // line of 20000 characters goes whole, past the 16384 of a slice. If no feed follows
            // either, the sum is 0 and the rest is taken.
            end = feed >= start ? feed + 1 : lines.indexOf(u'\n', end) + 1;
            if (end <= 0) {
                end = lines.size();
            }
        }
        const QStringView slice = lines.sliced(start, end - start);
        const qint64 count = slice.count(u'\n');
        const qsizetype before = into.pending.size();
        into.pending.append(slice.toUtf8());
        into.pendingLines += count;
        lines_ += count;
        // Each line feed counts one byte more for its CR: "ab\n" adds 4.
        bytes_ += into.pending.size() - before + count;
        if (into.pending.size() >= kChunkBytes) {
            WriteChunk(section);
        }
        start = end;
    }
}

void OutboxReportWriter::Finish() {
    for (int section = 0; section < kSections; ++section) {
        WriteChunk(section);
    }
}

QString OutboxReportWriter::FirstLines() const {
    QString text;
    int left = keptLines_;
    for (const Section& section : sections_) {
        for (qsizetype i = 0; i < section.first.size() && left > 0; ++i, --left) {
            text += section.first.at(i);
        }
    }
    return text;
}

void OutboxReportWriter::WriteChunk(int section) {
    Section& from = sections_.at(static_cast<size_t>(section));
    if (from.pending.isEmpty()) {
        return;
    }
    // The row is made with the first chunk, so a report without lines leaves none.
    if (report_ == 0) {
        report_ = db_.AddOutboxReportRow();
    }
    // The section sits above the low 40 bits, so section 1's chunk 2 (1099511627778) sorts after
    // every chunk of section 0, whichever was written first.
    const qint64 seq = (static_cast<qint64>(section) << 40) + from.chunks;
    db_.AddOutboxChunk(report_, seq, from.pendingLines, from.pending.size() + from.pendingLines,
                       from.pending);
    ++from.chunks;
    from.pending.resize(0);  // keeps its room for the next chunk
    from.pendingLines = 0;
}
