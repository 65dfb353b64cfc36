#pragma once
// What the live tests need of a real IRC server, whichever it is (ngircd, InspIRCd).
#include <QByteArray>
#include <QString>
#include <functional>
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

// What the server classes share about their process: started with its output in a file,
// waited for, stopped.
namespace serverprocess {

// Runs path with argv (null-terminated), stdin from /dev/null, stdout and stderr appended to
// outPath. -1 when it could not start.
pid_t Spawn(const char* path, char* const argv[], const QByteArray& outPath);

enum class Readiness { NotYet, Ready, Failed };

// Asks ready() every 50 ms, up to tries times, while the process runs. A process that ends
// leaves pid at -1; one that fails or is not ready in time is stopped.
bool WaitUntilReady(pid_t& pid, int tries, const std::function<Readiness()>& ready);

// SIGTERM, then SIGKILL after five seconds; pid becomes -1.
void Stop(pid_t& pid);

} // namespace serverprocess
