#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// Where a second start asks the running copy to show its window: the socket
// "Tessaline.socket" in the settings folder, beside the single-copy lock, so
// one settings folder has one channel just as it has one lock. A local socket
// rather than the session bus: it works without a bus (a bare X session, a
// second start over another session's bus) and its file lies with the
// settings. Where that path is too long for a socket (108 bytes), the
// user's runtime folder (mode 0700) holds it under a name made from the
// settings folder. "" when neither can be used: a second start then only
// refuses.
QString ShowRequestSocketPath(const QString& settingsFolder);

// The running copy's end of the channel. Only the copy that holds the
// single-copy lock listens, so a socket file left by a copy that died is
// removed before listening. The socket is the user's alone (mode 0600) and
// every caller's user id is checked against ours (SO_PEERCRED): another
// user's request is dropped unanswered.
class ShowWindowRequests final : public QObject {
    Q_OBJECT
  public:
    explicit ShowWindowRequests(QObject* parent = nullptr);
    ~ShowWindowRequests() override;

    // Starts listening at `path`; false when that fails (or `path` is "").
    bool Listen(const QString& path);

  signals:
    // A second start of the same user asked for the window. Answered once the
    // connected slots have run.
    void ShowRequested();

  private:
    void Accept();
    void Read(QLocalSocket* socket);

    QLocalServer* server_;
};
