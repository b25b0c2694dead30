#pragma once

// fsync and fdatasync calls of the whole process since it started, SQLite's
// included: the bench defines both functions itself, and its definitions come
// before the C library's for every library it loads.
long long SyncCalls();
