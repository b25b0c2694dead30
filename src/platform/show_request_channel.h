#pragma once

#include <QString>
#include <QtGlobal>

// Where a second start asks the running copy to show its window: the socket
// "Tessaline.socket" in the settings folder, beside the single-copy lock, so
// one settings folder has one channel just as it has one lock. A local socket
// rather than the session bus: it works without a bus (a bare X session, a
// second start over another session's bus) and its file lies with the
// settings. Where that path is too long for a socket (108 bytes), the
// user's runtime folder (mode 0700) holds it under a name made from the
// settings folder. "" when neither can be used: a second start then only
// refuses. On Windows it is a named pipe, named after the settings folder.
QString ShowRequestSocketPath(const QString& settingsFolder);

// Whether the peer on the accepted local socket `descriptor` runs as this
// process's user (SO_PEERCRED).
bool PeerIsSameUser(qintptr descriptor);
