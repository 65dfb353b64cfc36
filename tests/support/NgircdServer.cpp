#include "NgircdServer.h"

#include "LoopbackPorts.h"
#include "TestCerts.h"

#include <QDir>
#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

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
    conf += Config.ExtraGlobal;
    conf += "\n[Limits]\nMaxConnectionsIP = 0\nMaxNickLength = " + QByteArray::number(Config.MaxNickLength)
        + "\nMaxPenaltyTime = 0\nPingTimeout = "
        + QByteArray::number(Config.PingTimeout) + "\nPongTimeout = " + QByteArray::number(Config.PongTimeout) + "\n";
    conf += "\n[Options]\nPAM = no\nIdent = no\nDNS = no\nRequireAuthPing = no\nOperCanUseMode = yes\n";
    conf += Config.ExtraOptions;
    conf += QByteArray("\n[Operator]\nName = ") + OperName + "\nPassword = " + OperPassword + "\n";
    if (Config.Tls) {
        const TestCertFiles& cert = TestCerts::Get().SelfSigned;
        conf += "\n[SSL]\nCertFile = " + QFile::encodeName(cert.Cert) + "\nKeyFile = " + QFile::encodeName(cert.Key)
            + "\nPorts = " + QByteArray::number(SecurePort) + "\n";
    }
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(NgircdPath), const_cast<char*>("-n"), const_cast<char*>("-f"),
                    const_cast<char*>(confArg.constData()), nullptr};
    const int rc = posix_spawn(&Pid, NgircdPath, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        Pid = -1;
        return false;
    }

    for (int i = 0; i < 200; ++i) { // about ten seconds
        int status = 0;
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
            Pid = -1; // it gave up, most likely on a port taken meanwhile
            return false;
        }
        if (loopback::Accepts(PlainPort) && (!Config.Ipv6 || loopback::Accepts(PlainPort, true))
            && (!Config.Tls || loopback::Accepts(SecurePort)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
}

void NgircdServer::Stop()
{
    Running = false;
    if (Pid <= 0)
        return;
    ::kill(Pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(Pid, nullptr, WNOHANG) == Pid) {
            Pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
}
