#pragma once

#include "core/numbered_error.h"

#include <QString>

#include <vector>

// A pass that failed: the number and description of the failure, and the
// report of the changes the pass had already written into the baseline.
class ScanFailed : public NumberedError {
  public:
    ScanFailed(const NumberedError& cause, QString partialReport);
    const QString& PartialReport() const noexcept { return partialReport_; }

  private:
    QString partialReport_;
};

// A watched folder that a pass could not list (gone, replaced by a file,
// unreadable): 76 when it names no folder, 70 without the right to read it,
// otherwise the system's error number, each with a Japanese description.
struct UnlistedFolder {
    QString folder;  // as stored in t_folder
    NumberedError error;
};

// What one pass found: the report, one "変更：", "削除：" or "追加：" line per
// change, each ending in a bare line feed (empty when nothing changed), and
// the folders it had to pass over.
struct PassReport {
    QString report;
    std::vector<UnlistedFolder> unlisted;
};

// One change-detection pass over every monitored folder: compares each folder
// with its baseline and brings the baseline up to date row by row. A folder
// that cannot be listed is passed over with its baseline rows untouched, and
// it is listed whole once it can be listed again. A database failure ends the
// pass and throws ScanFailed.
//
// With the platform's change hints, a folder that nothing puts in doubt is
// not listed again (see FolderHints); its report is empty, as a listing's
// would be.
PassReport ScanFolders();

// Puts every folder in doubt, so the next pass lists them all: at the start
// of a run, and after a pass whose changes were not kept (rolled back).
void ForgetChangeHints();
