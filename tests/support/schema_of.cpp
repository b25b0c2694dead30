/*
 * Reads the schema texts and the user_version of an SQLite file over a short-lived, read-only
 * connection.
 */
#include "support/schema_of.h"

#include <QSqlDatabase>
#include <QSqlQuery>

FileSchema SchemaOf(const QString& path) {
    FileSchema schema;
    {
        // The inner scope destroys the query and the handle before removeDatabase, which needs the
        // connection to be out of use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "schema-of");
        db.setDatabaseName(path);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(
                "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE "
                "'sqlite_%' ORDER BY sql");
            while (query.next()) {
                schema.statements << query.value(0).toString();
            }
            query.exec("PRAGMA user_version");
            schema.userVersion = query.next() ? query.value(0).toInt() : -1;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase("schema-of");
    return schema;
}
