#pragma once

#include <QString>

#include <vector>

// The settings file's tables beyond the template's four, as ordered steps.
// PRAGMA user_version counts the steps a file has taken: the template is
// version 0, and opening a file runs the steps it lacks, once, each in the
// transaction that also raises the version. A file that cannot be written
// (read-only) keeps its version until a later open; readers of the later
// tables treat a missing table as empty.
struct SchemaStep {
    int version;      // user_version once the step is taken
    const char* sql;  // statements separated by ';'
};

const std::vector<SchemaStep>& SchemaSteps();

// The step that gives t_file its `modified` column.
inline constexpr int kFileModifiedVersion = 7;
// The step that keeps reports in chunks of lines (t_outbox_chunk).
inline constexpr int kOutboxChunkVersion = 8;
// The version a file has once every step is taken.
int LatestSchemaVersion();
