#pragma once

#include "platform/instance_lock.h"

#include <QString>
#include <QtGlobal>

// The single-copy lock as an advisory lock on a lock file beside the settings
// file: one copy of the program per settings folder. The operating system
// drops the lock when its process dies, so a crash, a kill or a lock file
// carried over from another machine never refuses a start.
class FileInstanceLock final : public InstanceLock {
  public:
    explicit FileInstanceLock(QString lockFilePath);
    ~FileInstanceLock() override;
    FileInstanceLock(const FileInstanceLock&) = delete;
    FileInstanceLock& operator=(const FileInstanceLock&) = delete;

    bool TryLock() override;
    bool HeldElsewhere() override;
    void Release() override;

  private:
    QString path_;
    qintptr handle_ = -1;  // a descriptor; a HANDLE on Windows
};
