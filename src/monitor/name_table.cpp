/*
 * Shares one table, built on first use.
 */
#include "monitor/name_table.h"

NameTable& TheNameTable() {
    static NameTable table;
    return table;
}

void ResetNameTable() {
    // Assigned in place, so references to the table stay valid.
    TheNameTable() = NameTable();
}
