#pragma once

#include <QString>
#include <QStringList>

// The CREATE statements of every table and index of an SQLite file, sorted,
// and its user_version: what a first-start copy is compared by, now that
// opening a copy of the template adds the later tables to it.
struct FileSchema {
    QStringList statements;
    int userVersion = 0;
};
FileSchema SchemaOf(const QString& path);
