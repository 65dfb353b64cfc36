#pragma once
// A real IRCv3 server for live tests: Ergo, built by scripts/test into the build folder, in the
// foreground on free ports of 127.0.0.1 with a configuration, database and log of its own in a
// temporary directory. It has built-in accounts (registered with NickServ at test time), SASL
// PLAIN, SCRAM-SHA-256 and EXTERNAL, MONITOR, in-memory history for chathistory, and, when
// asked, a TLS listener with the test CA's certificate and an STS policy naming it. Stopped,
// and its directory removed, by the destructor.
#include "RealIrcServer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

class ErgoServer : public RealIrcServer {
public:
    struct Options {
        QByteArray ServerName = "irc.kelvo.test";
        QByteArray Network = "KelvoNet";
        // A TLS listener with TestCerts' trusted certificate (for localhost and 127.0.0.1).
        bool Tls = false;
        // With Tls: the plain listener offers sts=port=<TLS port>, the TLS one its duration.
        bool Sts = false;
        int StsDurationSeconds = 3600;
        // MONITOR entries per client (ISUPPORT MONITOR=).
        int MonitorLimit = 100;
    };

    // Empty when the server can run here, else why not (for GTEST_SKIP).
    static QString CannotRun();
    static QString BinaryPath();

    ErgoServer();
    explicit ErgoServer(const Options& options);
    ~ErgoServer() override;

    ErgoServer(const ErgoServer&) = delete;
    ErgoServer& operator=(const ErgoServer&) = delete;

    const char* Product() const override { return "Ergo"; }
    bool Started() const override { return Running; }
    int Port() const override { return PlainPort; }
    int SecurePort() const { return TlsPort; }
    QByteArray ServerName() const override { return Config.ServerName; }
    QByteArray Log() const override;
    pid_t ProcessId() const override { return Pid; }

    void Stop();

private:
    bool StartOnce();
    QByteArray Configuration() const;

    Options Config;
    QTemporaryDir Dir;
    pid_t Pid = -1;
    int PlainPort = 0;
    int TlsPort = 0;
    bool Running = false;
};

// Registers an account named after the nick with NickServ over a plain connection of its own,
// then quits. Empty on success, else what went wrong (with the server's answer).
QString RegisterErgoAccount(int port, const QByteArray& nick, const QByteArray& password);
// As RegisterErgoAccount, and adds a client certificate's fingerprint (64 hex digits) to the
// account, so SASL EXTERNAL with that certificate logs in to it.
QString RegisterErgoAccountWithCertificate(int port, const QByteArray& nick, const QByteArray& password,
                                           const QString& fingerprint);
