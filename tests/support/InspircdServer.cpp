/*
 * Runs one InspIRCd process for the life of the object. The constructor makes up to five attempts
 * through StartOnce, which settles the port, writes the configuration and message of the day to
 * the temporary directory, spawns the binary and polls until it is ready. Configuration reads
 * PlainPort, so the port has to be chosen before the text is built. Captured output and the
 * server's own log lie in that same directory, where the readiness check reads the first and Log
 * joins both.
 */
#include "InspircdServer.h"

#include "LoopbackPorts.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

QString InspircdServer::CannotRun()
{
    // The constructor asks this too, so without an executable binary nothing is spawned and
    // Started stays false.
    if (::access(Path, X_OK) != 0)
        return QStringLiteral("InspIRCd is not installed at %1 (Debian package inspircd, installed by scripts/lib.sh)")
            .arg(QString::fromLatin1(Path));
    return QString();
}

InspircdServer::InspircdServer()
    : InspircdServer(Options())
{
}

InspircdServer::InspircdServer(const Options& options)
    : Config(options)
{
    if (!Dir.isValid() || !CannotRun().isEmpty())
        return;
    // FreePort lets go of the port before the server binds it, so another process can slip in
    // between. Each new attempt picks another port, unless Config.Port fixes it; then the same one
    // is tried again.
    for (int attempt = 0; attempt < 5 && !Running; ++attempt)
        Running = StartOnce();
}

InspircdServer::~InspircdServer()
{
    // The body runs before the members are destroyed, so the server is told to stop while Dir, and
    // the files it writes there, still exist.
    Stop();
}

QByteArray InspircdServer::Log() const
{
    QByteArray out;
    // The first file is the output captured by Spawn, the second the target of the log tag in
    // Configuration. One that cannot be opened is left out, so the result is empty when no start
    // got that far.
    for (const char* name : {"inspircd.out", "ircd.log"}) {
        QFile f(QDir(Dir.path()).filePath(QString::fromLatin1(name)));
        if (f.open(QIODevice::ReadOnly))
            out += "--- " + QByteArray(name) + "\n" + f.readAll();
    }
    return out;
}

QByteArray InspircdServer::Configuration() const
{
    const QByteArray dir = QFile::encodeName(Dir.path());
    const QByteArray port = QByteArray::number(PlainPort);
    QByteArray conf;
    conf += "<server name=\"" + Config.ServerName + "\" description=\"Kelvo test server\" network=\"" + Config.Network
        + "\">\n";
    conf += "<admin name=\"Kelvo tests\" nick=\"admin\" email=\"tests@kelvo.test\">\n";
    conf += "<bind address=\"127.0.0.1\" port=\"" + port + "\" type=\"clients\">\n";
    if (Config.Ipv6)
        conf += "<bind address=\"::1\" port=\"" + port + "\" type=\"clients\">\n";
    // Everything the server writes stays in the temporary directory.
    conf += "<path configdir=\"" + dir + "\" datadir=\"" + dir + "\" logdir=\"" + dir + "\" runtimedir=\"" + dir
        + "\">\n";
    conf += "<pid file=\"" + dir + "/inspircd.pid\">\n";
    // Logs every type except the raw lines from and to clients.
    conf += "<log method=\"file\" type=\"* -USERINPUT -USEROUTPUT\" level=\"default\" target=\"" + dir
        + "/ircd.log\">\n";
    conf += "<files motd=\"" + dir + "/motd.txt\">\n";
    // No flood limits, no clone limits, no lookups: tests connect many clients at once and fast.
    conf += "<connect name=\"main\" allow=\"*\" maxchans=\"100\" timeout=\"60\" pingfreq=\"120\" hardsendq=\"4M\""
            " softsendq=\"4M\" recvq=\"4M\" threshold=\"1000000\" commandrate=\"1000000\" fakelag=\"no\""
            " localmax=\"1000\" globalmax=\"1000\" limit=\"5000\" resolvehostnames=\"no\" useident=\"no\"";
    // The connect tag is still open at this point, so the password becomes one more attribute of
    // it; the next append closes the tag in either case.
    if (!Config.Password.isEmpty())
        conf += " password=\"" + Config.Password + "\"";
    conf += ">\n";
    conf += "<performance clonesonconnect=\"no\">\n";
    conf += "<limits maxchan=\"" + QByteArray::number(Config.MaxChannelLength) + "\" maxnick=\""
        + QByteArray::number(Config.MaxNickLength)
        + "\" maxtopic=\"330\" maxkick=\"300\" maxquit=\"300\" maxreal=\"130\" maxaway=\"200\" maxhost=\"64\""
          " maxident=\"10\" maxmodes=\"20\">\n";
    conf += "<maxlist chan=\"*\" limit=\"100\">\n";
    // Founder, admin and halfop come from this module; an op may give each of them.
    conf += "<module name=\"customprefix\">\n";
    // ranktoset is the rank a member needs to give the mode. 30000 is the rank of an ordinary op,
    // so an op can make a founder, while a halfop with 20000 can give none of the three.
    conf += "<customprefix name=\"founder\" letter=\"q\" prefix=\"~\" rank=\"50000\" ranktoset=\"30000\">\n";
    // Values in this format are escaped as in XML, so the entity stands for a plain & prefix.
    conf += "<customprefix name=\"admin\" letter=\"a\" prefix=\"&amp;\" rank=\"40000\" ranktoset=\"30000\">\n";
    conf += "<customprefix name=\"halfop\" letter=\"h\" prefix=\"%\" rank=\"20000\" ranktoset=\"30000\">\n";
    if (Config.Ircv3)
        for (const char* module : {"cap", "ircv3", "ircv3_capnotify", "namesx", "uhnames", "ircv3_chghost",
                                   "ircv3_invitenotify", "ircv3_servertime", "ircv3_ctctags", "chghost"})
            conf += QByteArray("<module name=\"") + module + "\">\n";
    // The three tags refer to each other by name: the oper has type Admin, and that type takes its
    // rights from class Everything. Rename one only together with its reference.
    conf += "<class name=\"Everything\" commands=\"*\" privs=\"*\" usermodes=\"*\" chanmodes=\"*\">\n";
    conf += "<type name=\"Admin\" classes=\"Everything\">\n";
    conf += QByteArray("<oper name=\"") + OperName + "\" password=\"" + OperPassword
        + "\" host=\"*@*\" type=\"Admin\">\n";
    return conf;
}

bool InspircdServer::StartOnce()
{
    PlainPort = Config.Port ? Config.Port : loopback::FreePort(Config.Ipv6);
    if (!PlainPort)
        return false;

    const QDir dir(Dir.path());
    const QString confPath = dir.filePath(QStringLiteral("inspircd.conf"));
    {
        // Both files are closed, and so flushed, at the end of this block, before the server is
        // spawned and reads them.
        QFile conf(confPath);
        QFile motd(dir.filePath(QStringLiteral("motd.txt")));
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) || !motd.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        conf.write(Configuration());
        motd.write(Config.Motd + "\n");
    }

    const QByteArray confArg = QFile::encodeName(confPath);
    const QByteArray outPath = QFile::encodeName(dir.filePath(QStringLiteral("inspircd.out")));
    // The array holds bare pointers, so confArg must stay alive until Spawn returns. The null
    // pushed last marks the end of the list.
    std::vector<char*> argv = {const_cast<char*>(Path), const_cast<char*>("--nofork"), const_cast<char*>("--config"),
                               const_cast<char*>(confArg.constData())};
    // It refuses root unless told; CI runs the tests as root.
    if (::geteuid() == 0)
        argv.push_back(const_cast<char*>("--runasroot"));
    argv.push_back(nullptr);
    Pid = serverprocess::Spawn(Path, argv.data(), outPath);
    if (Pid <= 0)
        return false;

    QFile out(QFile::decodeName(outPath));
    // 400 polls in about twenty seconds make one every 50 ms. The output file is opened anew each
    // time and so read from its start.
    return serverprocess::WaitUntilReady(Pid, 400, [&] { // about twenty seconds
        // It carries on when only some listeners bind; then another process holds the port.
        const QByteArray printed = out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
        out.close();
        if (printed.contains("failed to bind"))
            return serverprocess::Readiness::Failed;
        // An accepted connection alone could come from another process on the port, so the
        // server's own message is required as well.
        if (printed.contains("is now running") && loopback::Accepts(PlainPort)
            && (!Config.Ipv6 || loopback::Accepts(PlainPort, true)))
            return serverprocess::Readiness::Ready;
        return serverprocess::Readiness::NotYet;
    });
}

void InspircdServer::Stop()
{
    // PlainPort keeps its value, so Port still names the old port and a new server can be given it
    // through Options.
    Running = false;
    serverprocess::Stop(Pid);
}
