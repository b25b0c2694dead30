#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

// Makes the TLS tests' CA and certificates into `folder`
// (tests/support/make_certificates.py, `host` one more name when not empty);
// true once all are there.
bool MakeTestCertificates(const QString& folder, const QString& host = QString());

#ifdef _WIN32
// Puts the certificate (a PEM file) into the current user's Root store, as a
// company installs its own CA, or takes it out again; true when done. Under
// Wine the store is the test prefix's (real Windows would ask the user first).
bool SetCertificateTrusted(const QString& pemPath, bool trusted);
#endif

// One message as the sink received it.
struct ReceivedMail {
    QString mailFrom;
    QStringList rcptTos;
    QByteArray raw;      // the DATA as received, dot-unstuffed
    QJsonObject parsed;  // Python's reading of it (see smtp_sink.py)
};

// A real SMTP server process (tests/support/smtp_sink.py on aiosmtpd) on
// loopback for one test: started by the constructor, which waits until it
// listens, and stopped by the destructor. Another script that follows the same
// command line (HOST PORT FOLDER [more...]) and ready file can be run instead.
class SmtpSink {
  public:
    // `port` 0 takes a free port.
    explicit SmtpSink(quint16 port = 0, const QString& host = QStringLiteral("127.0.0.1"));
    SmtpSink(const QString& script, const QStringList& moreArguments, quint16 port = 0,
             const QString& host = QStringLiteral("127.0.0.1"));
    ~SmtpSink();
    SmtpSink(const SmtpSink&) = delete;
    SmtpSink& operator=(const SmtpSink&) = delete;

    // False when the server did not come up (the port taken, ...); Error() says why.
    bool IsRunning() const { return port_ != 0; }
    const QString& Error() const { return error_; }
    quint16 Port() const { return port_; }
    // The folder the server writes into.
    QString Folder() const { return folder_.path(); }

    // Every message received so far, oldest first.
    std::vector<ReceivedMail> Messages() const;

    static QString DefaultScript();

  private:
    void Start(const QString& script, const QStringList& moreArguments, quint16 port,
               const QString& host);

    QTemporaryDir folder_;
    QProcess process_;
    bool detached_ = false;  // Windows: started on its own, ended by a stop file
    quint16 port_ = 0;
    QString error_;
};
