#pragma once

#include "support/qt_printers.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A temporary folder for one test, removed with it.
class TempFolder {
  public:
    TempFolder();
    const QString& Path() const { return path_; }
    // The full path of `relative` inside the folder.
    QString Sub(const QString& relative) const;
    // Makes a sub-folder (and its parents); returns its full path.
    QString MakeFolder(const QString& relative) const;
    // Writes a file (making its folder); returns its full path.
    QString WriteFile(const QString& relative, const QByteArray& content = "x") const;
    // Copies the built template database to `relative`; returns its full path.
    QString CopyTemplate(const QString& relative = "Tessaline.qzt") const;

  private:
    QTemporaryDir dir_;
    QString path_;
};

// Sets a file's modification time to `secondsSinceEpoch` (whole seconds).
void SetModificationTime(const QString& path, qint64 secondsSinceEpoch);
// Moves a file's modification time by `seconds`.
void ShiftModificationTime(const QString& path, qint64 seconds);
