#include "net/UpdateCheck.h"

#include "net/NetSocket.h"
#include "platform/Codepage.h"
#include "platform/Dialogs.h"
#include "util/BuildVersion.h"
#include "util/Tokenizer.h"

QByteArray UpdateServerHost = DefaultUpdateServerHost;
int UpdateServerPort = DefaultUpdateServerPort;
int UpdateConnectTimeoutMs = DefaultUpdateTimeoutMs;
int UpdateReadTimeoutMs = DefaultUpdateTimeoutMs;

namespace {

const QString AppTitle = QStringLiteral("Kelvo");

// Formatted messages were sized for 2000 wide characters.
QString Cut(QString text)
{
    if (text.size() > 1999)
        text.truncate(1999);
    return text;
}

} // namespace

QByteArray BuildUpdateRequest(const QByteArray& host)
{
    return "GET /update.php HTTP/1.1\r\nHost: " + host + "\r\nConnection: Close\r\n\r\n";
}

bool IsGreaterVersion(const QString& value, const QString& current)
{
    return QString::compare(value, current, Qt::CaseSensitive) > 0;
}

bool IsWebAddress(const QString& url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

UpdateReply ReadUpdateReply(const QString& text, const QString& currentVersion)
{
    UpdateReply reply;
    const qsizetype at = text.indexOf(QLatin1String("\r\n\r\n"));
    if (at < 0)
        return reply;
    reply.HasBody = true;
    const QString body = text.mid(at + 4);
    for (const QString& item : CTokenizer(body).Tokens(QLatin1Char('|'))) {
        const CTokenizer pair(item);
        const QString key = pair.GetToken(QLatin1Char('='), 0).trimmed();
        const QString value = pair.GetRest(QLatin1Char('=')).trimmed();
        if (key.compare(QLatin1String("version"), Qt::CaseInsensitive) == 0) {
            if (IsGreaterVersion(value, currentVersion))
                reply.Newer = true;
            reply.Version = value;
        } else if (key.compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
            reply.Url = value;
        }
    }
    return reply;
}

void RunUpdateCheck(bool automatic)
{
    CNetSocket socket;
    socket.SetConnectTimeout(UpdateConnectTimeoutMs);
    socket.SetReadTimeout(UpdateReadTimeoutMs);
    if (!socket.Connect(UpdateServerHost, UpdateServerPort, nullptr, false)) {
        if (!automatic)
            ShowMessage(AppTitle, Cut(QString::asprintf("Unable to open update URL: %d", socket.LastError())));
        socket.Close();
        return;
    }
    const QByteArray request = BuildUpdateRequest(UpdateServerHost);
    socket.Write(request.constData(), int(request.size()));

    // One receive: a reply in several pieces is judged by its first.
    QByteArray buffer(UpdateReceiveSize, '\0');
    const int received = socket.Read(buffer.data(), UpdateReceiveSize);
    socket.Close();
    QByteArray bytes = received > 0 ? buffer.left(received) : QByteArray();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);

    const UpdateReply reply = ReadUpdateReply(DecodeBytes(cp::Acp, bytes), GetBuildVersion());
    if (!reply.HasBody)
        return;
    if (reply.Newer) {
        const QString text = Cut(QStringLiteral("New version %1 is available.\nVisit the Kelvo website now?").arg(reply.Version));
        if (AskYesNo(QStringLiteral("Update found!"), text) && IsWebAddress(reply.Url))
            OpenUrl(reply.Url);
        return;
    }
    if (!automatic)
        ShowMessage(AppTitle, QStringLiteral("No new version is available"));
}
