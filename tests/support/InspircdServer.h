#pragma once
// A second real IRC server for end-to-end tests: /usr/sbin/inspircd (3.x) in the foreground on
// a free port of 127.0.0.1 and, when asked, of ::1, with a configuration, pid file, logs and data
// of its own in a temporary directory. The prefixes are ~&@%+ (founder, admin, op, halfop,
// voice; an op may give any of them), there are no flood limits, and channel names may be 64
// characters long. Stopped, and its directory removed, by the destructor.
#include "RealIrcServer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <sys/types.h>

class InspircdServer : public RealIrcServer {
public:
    struct Options {
        QByteArray ServerName = "irc.kelvo.test";
        QByteArray Network = "KelvoNet";
        QByteArray Motd = "Kelvo test server";
        int MaxNickLength = 30;
        int MaxChannelLength = 64;
        // 0 picks a free port.
        int Port = 0;
        // Listen on ::1 as well, on the same port.
        bool Ipv6 = false;
        // CAP and the IRCv3 modules: cap-notify, multi-prefix, away-notify, account-notify,
        // extended-join, chghost, invite-notify, userhost-in-names, server-time, message-tags.
        bool Ircv3 = false;
        // The password every client must send (PASS) before it registers; empty for none.
        QByteArray Password;
    };

    static constexpr const char* Path = "/usr/sbin/inspircd";
    // Empty when the server can run here, else why not (for GTEST_SKIP).
    static QString CannotRun();

    InspircdServer();
    explicit InspircdServer(const Options& options);
    ~InspircdServer() override;

    InspircdServer(const InspircdServer&) = delete;
    InspircdServer& operator=(const InspircdServer&) = delete;

    const char* Product() const override { return "InspIRCd"; }
    bool Started() const override { return Running; }
    int Port() const override { return PlainPort; }
    QByteArray ServerName() const override { return Config.ServerName; }
    QByteArray Log() const override;
    // The temporary directory that holds the configuration, pid file and logs.
    QString Directory() const { return Dir.path(); }
    pid_t ProcessId() const override { return Pid; }

    void Stop();

private:
    bool StartOnce();
    QByteArray Configuration() const;

    Options Config;
    QTemporaryDir Dir;
    pid_t Pid = -1;
    int PlainPort = 0;
    bool Running = false;
};
