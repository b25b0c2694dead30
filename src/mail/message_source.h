#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

class QTemporaryFile;

// A composed message as it goes on the wire (7-bit, CR LF lines), read in
// blocks from its start, as often as a sending needs.
class MessageSource {
  public:
    virtual ~MessageSource() = default;
    virtual qint64 Size() const = 0;
    // Up to `size` bytes from `offset`: how many were read (0 past its end),
    // -1 when they cannot be.
    virtual qint64 ReadAt(qint64 offset, char* into, qint64 size) = 0;
};

// A message held in memory (a test mail, a small one).
class BytesMessage : public MessageSource {
  public:
    explicit BytesMessage(QByteArray bytes) : bytes_(std::move(bytes)) {}
    qint64 Size() const override { return bytes_.size(); }
    qint64 ReadAt(qint64 offset, char* into, qint64 size) override;

  private:
    QByteArray bytes_;
};

// A message composed into a temporary file of its own, readable only by its
// user and removed with the object (at once where the system lets an open
// file lose its name), so that a big mail is never held in memory.
class SpooledMessage : public MessageSource {
  public:
    SpooledMessage();
    ~SpooledMessage() override;
    // The file to compose into; false when it cannot be made.
    bool Open();
    QTemporaryFile& File() { return *file_; }
    // Once composed: the size, and the name let go of.
    void Written(qint64 size);
    qint64 Size() const override { return size_; }
    qint64 ReadAt(qint64 offset, char* into, qint64 size) override;

  private:
    std::unique_ptr<QTemporaryFile> file_;
    qint64 size_ = 0;
};
