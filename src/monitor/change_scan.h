#pragma once

#include "core/numbered_error.h"

#include <QString>

// A pass that failed: the number and description of the failure, and the
// report of the changes the pass had already written into the baseline.
class ScanFailed : public NumberedError {
  public:
    ScanFailed(const NumberedError& cause, QString partialReport);
    const QString& PartialReport() const noexcept { return partialReport_; }

  private:
    QString partialReport_;
};

// One change-detection pass over every monitored folder: compares each folder
// with its baseline, brings the baseline up to date row by row and returns
// the report, one "変更：", "削除：" or "追加：" line per change, each ending in
// a bare line feed; empty when nothing changed. The first failure ends the
// pass and throws ScanFailed.
//
// With the platform's change hints, a folder that nothing puts in doubt is
// not listed again (see FolderHints); its report is empty, as a listing's
// would be.
QString ScanFolders();

// Puts every folder in doubt, so the next pass lists them all: at the start
// of a run, and after a pass whose changes were not kept (rolled back).
void ForgetChangeHints();
