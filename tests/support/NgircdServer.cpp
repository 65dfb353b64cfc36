/*
 * Runs one ngircd process for the life of the object. The constructor calls StartOnce up to five
 * times; each attempt picks the ports, writes a fresh configuration, spawns the server and waits
 * until every configured listener accepts connections. The server's output goes to ngircd.log in
 * the temporary directory, which Log reads back.
 */
#include "NgircdServer.h"

#include "LoopbackPorts.h"
#include "TestCerts.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const NgircdPath = "/usr/sbin/ngircd";

} // namespace

NgircdServer::NgircdServer()
    : NgircdServer(Options())
{
}

NgircdServer::NgircdServer(const Options& options)
    : Config(options)
{
    if (!Dir.isValid())
        return;
    // ngircd started as root runs as nobody, which must read the configuration.
    ::chmod(QFile::encodeName(Dir.path()).constData(), 0755);
    for (int attempt = 0; attempt < 5 && !Running; ++attempt)
        Running = StartOnce();
}

NgircdServer::~NgircdServer()
{
    Stop();
}

QString NgircdServer::TlsCertFile() const
{
    // The same certificate StartOnce names in the [SSL] section.
    return TestCerts::Get().SelfSigned.Cert;
}

QByteArray NgircdServer::Log() const
{
    QFile f(QDir(Dir.path()).filePath(QStringLiteral("ngircd.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool NgircdServer::StartOnce()
{
    PlainPort = Config.Port ? Config.Port : loopback::FreePort(Config.Ipv6);
    SecurePort = Config.Tls ? loopback::FreePort() : 0;
    // Each FreePort call releases its port before returning, so the two calls can yield the same
    // number. Such an attempt is given up and the next one picks again.
    if (!PlainPort || (Config.Tls && (!SecurePort || SecurePort == PlainPort)))
        return false;

    QByteArray conf;
    conf += "[Global]\n";
    conf += "Name = " + Config.ServerName + "\n";
    conf += "Info = Kelvo test server\n";
    conf += "AdminInfo1 = Kelvo tests\nAdminInfo2 = loopback\nAdminEMail = tests@kelvo.test\n";
    conf += Config.Ipv6 ? "Listen = 127.0.0.1,::1\n" : "Listen = 127.0.0.1\n";
    conf += "Ports = " + QByteArray::number(PlainPort) + "\n";
    conf += "MotdPhrase = \"" + Config.Motd + "\"\n";
    if (!Config.Network.isEmpty())
        conf += "Network = " + Config.Network + "\n";
    // The extra lines must follow directly on their own section's keys. The next section starts
    // with a line break, so a last line without one still ends properly.
    conf += Config.ExtraGlobal;
    // All test clients share the loopback address, so the limit of connections per address is
    // lifted with 0; a penalty time of 0 turns the delays for fast senders off.
    conf += "\n[Limits]\nMaxConnectionsIP = 0\nMaxNickLength = " + QByteArray::number(Config.MaxNickLength)
        + "\nMaxPenaltyTime = 0\nPingTimeout = "
        + QByteArray::number(Config.PingTimeout) + "\nPongTimeout = " + QByteArray::number(Config.PongTimeout) + "\n";
    conf += Config.ExtraLimits;
    conf += "\n[Options]\nPAM = no\nIdent = no\nDNS = no\nRequireAuthPing = no\nOperCanUseMode = yes\n";
    conf += Config.ExtraOptions;
    conf += QByteArray("\n[Operator]\nName = ") + OperName + "\nPassword = " + OperPassword + "\n";
    if (Config.Tls) {
        const TestCertFiles& cert = TestCerts::Get().SelfSigned;
        conf += "\n[SSL]\nCertFile = " + QFile::encodeName(cert.Cert) + "\nKeyFile = " + QFile::encodeName(cert.Key)
            + "\nPorts = " + QByteArray::number(SecurePort) + "\n";
    }
    // The inner block closes the file, so the whole text is on disk before the server reads it.
    const QString confPath = QDir(Dir.path()).filePath(QStringLiteral("ngircd.conf"));
    {
        QFile f(confPath);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        f.write(conf);
    }
    ::chmod(QFile::encodeName(confPath).constData(), 0644);

    const QByteArray confArg = QFile::encodeName(confPath);
    const QByteArray logPath = QFile::encodeName(QDir(Dir.path()).filePath(QStringLiteral("ngircd.log")));
    // -n keeps ngircd in the foreground, so Pid is the server itself and not a parent that exits
    // at once. The pointer into confArg must stay valid until Spawn returns.
    char* argv[] = {const_cast<char*>(NgircdPath), const_cast<char*>("-n"), const_cast<char*>("-f"),
                    const_cast<char*>(confArg.constData()), nullptr};
    Pid = serverprocess::Spawn(NgircdPath, argv, logPath);
    if (Pid <= 0)
        return false;

    // 200 polls in about ten seconds make one every 50 ms. The callback knows only ready or not
    // yet, so a listener that failed to bind keeps it at not yet.
    return serverprocess::WaitUntilReady(Pid, 200, [&] { // about ten seconds
        const bool ready = loopback::Accepts(PlainPort) && (!Config.Ipv6 || loopback::Accepts(PlainPort, true))
            && (!Config.Tls || loopback::Accepts(SecurePort));
        return ready ? serverprocess::Readiness::Ready : serverprocess::Readiness::NotYet;
    });
}

void NgircdServer::Stop()
{
    Running = false;
    serverprocess::Stop(Pid);
}
