/*
 * Ties a transaction to a scope: a Commit that throws leaves `done_` false, so the destructor
 * still rolls back.
 */
#include "core/transaction.h"

#include "core/settings_database.h"

Transaction::Transaction(SettingsDatabase& db) : db_(db) {
    db_.Begin();
}

Transaction::~Transaction() {
    if (!done_) {
        db_.Rollback();
    }
}

void Transaction::Commit() {
    db_.Commit();
    done_ = true;
}
