#pragma once
// A real IRC server for end-to-end tests: /usr/sbin/ngircd in the foreground on a free port of
// 127.0.0.1 (and of ::1 when asked) with a configuration file of its own (no PAM, no ident, no
// DNS lookups, no flood penalties, an operator who may set any channel mode), optionally with a
// TLS port using TestCerts' self-signed certificate. Stopped by the destructor.
#include "RealIrcServer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

class NgircdServer : public RealIrcServer {
public:
    struct Options {
        bool Tls = false;
        QByteArray ServerName = "irc.kelvo.test";
        QByteArray Network = "KelvoNet";
        QByteArray Motd = "Kelvo test server";
        int MaxNickLength = 30;
        // The plain port to listen on; 0 picks a free one (a restart can reuse the port of
        // a server that was stopped).
        int Port = 0;
        // Listen on ::1 as well, on the same port.
        bool Ipv6 = false;
        // Seconds of a client's silence before the server sends it a PING (5 at the least), and
        // then before it gives up waiting for the PONG.
        int PingTimeout = 120;
        int PongTimeout = 60;
        // Appended to the [Global], [Limits] and [Options] sections as they stand ("Key = value"
        // lines).
        QByteArray ExtraGlobal, ExtraLimits, ExtraOptions;
    };

    NgircdServer();
    explicit NgircdServer(const Options& options);
    ~NgircdServer() override;

    NgircdServer(const NgircdServer&) = delete;
    NgircdServer& operator=(const NgircdServer&) = delete;

    // True once the plain (and the TLS) port accepts connections.
    const char* Product() const override { return "ngircd"; }
    bool Started() const override { return Running; }
    int Port() const override { return PlainPort; }
    int TlsPort() const { return SecurePort; }
    QByteArray ServerName() const override { return Config.ServerName; }
    // The certificate of the TLS port, to trust in a test (CNetSocket::AddTrustedCaFile).
    QString TlsCertFile() const;
    // What the server printed so far (its log), for failure messages.
    QByteArray Log() const override;
    pid_t ProcessId() const override { return Pid; }

    void Stop();

private:
    bool StartOnce();

    Options Config;
    QTemporaryDir Dir;
    pid_t Pid = -1;
    int PlainPort = 0;
    int SecurePort = 0;
    bool Running = false;
};
