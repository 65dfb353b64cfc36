#pragma once
// What the live tests need of a real IRC server, whichever it is (ngircd, InspIRCd).
#include <QByteArray>
#include <QString>
#include <memory>
#include <sys/types.h>

class RealIrcServer {
public:
    // An IRC operator every server is configured with (OPER name password), so a peer may
    // set any channel mode.
    static constexpr const char* OperName = "kelvo";
    static constexpr const char* OperPassword = "kelvo-oper";

    virtual ~RealIrcServer() = default;
    // "ngircd", "InspIRCd": for test names and messages.
    virtual const char* Product() const = 0;
    // True once the server accepts connections.
    virtual bool Started() const = 0;
    virtual int Port() const = 0;
    virtual QByteArray ServerName() const = 0;
    // What the server printed and logged so far, for failure messages.
    virtual QByteArray Log() const = 0;
    // The server's own process, to stop and continue it (a server that hangs).
    virtual pid_t ProcessId() const = 0;
};

enum class IrcProduct { Ngircd, Inspircd };

inline const char* ProductName(IrcProduct product)
{
    return product == IrcProduct::Ngircd ? "ngircd" : "InspIRCd";
}

// One server of that product on a free port of 127.0.0.1 and ::1, network "KelvoNet", server
// "irc.kelvo.test". Null when the product cannot run here; cannotRun then says why.
std::unique_ptr<RealIrcServer> StartRealIrcServer(IrcProduct product, QString* cannotRun);
