#include "mail/message_source.h"

#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cstring>

qint64 BytesMessage::ReadAt(qint64 offset, char* into, qint64 size) {
    const qint64 count = std::clamp<qint64>(bytes_.size() - offset, 0, size);
    std::memcpy(into, bytes_.constData() + offset, static_cast<size_t>(count));
    return count;
}

SpooledMessage::SpooledMessage()
    : file_(std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                             QStringLiteral("/tessaline-mail-XXXXXX"))) {}

SpooledMessage::~SpooledMessage() = default;

bool SpooledMessage::Open() {
    return file_->open();
}

void SpooledMessage::Written(qint64 size) {
    size_ = size;
    file_->flush();
#ifndef Q_OS_WIN
    // Open, it stays readable; a process killed now leaves nothing behind.
    QFile::remove(file_->fileName());
    file_->setAutoRemove(false);
#endif
}

// One reader at a time: the thread or the pipe that sends it.
qint64 SpooledMessage::ReadAt(qint64 offset, char* into, qint64 size) {
    if (!file_->seek(offset)) {
        return -1;
    }
    return file_->read(into, size);
}
