#pragma once

#include "platform/show_request_channel.h"

#include <QList>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// The running copy's end of the channel. Only the copy that holds the
// single-copy lock listens, so a socket file left by a copy that died is
// removed before listening. The socket is the user's alone (mode 0600) and
// every caller's user is checked against ours (PeerIsSameUser): another
// user's request is dropped unanswered. A caller that stays silent is
// dropped after 5 s, and the oldest silent one at once when kMostWaiting are
// open: idle connections never keep a second start from being answered.
class ShowWindowRequests final : public QObject {
    Q_OBJECT
  public:
    explicit ShowWindowRequests(QObject* parent = nullptr);
    ~ShowWindowRequests() override;

    // Starts listening at `path`; false when that fails (or `path` is "").
    bool Listen(const QString& path);
    // Stops listening and removes the socket file.
    void Close();

  signals:
    // A second start of the same user asked for the window. Answered once the
    // connected slots have run.
    void ShowRequested();

  private:
    void Accept();
    void Read(QLocalSocket* socket);

    static constexpr int kMostWaiting = 32;

    QLocalServer* server_;
    QList<QLocalSocket*> waiting_;  // accepted, not yet asked; oldest first
};
