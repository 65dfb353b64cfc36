#pragma once
// The update check: one HTTP GET of "/update.php" on the maker's update server and its
// "key=value|key=value" reply.
#include <QByteArray>
#include <QString>
#include <functional>

// The update server; tests point these at a loopback server.
extern QByteArray UpdateServerHost;
extern int UpdateServerPort;
// How long the connect (with the lookup) may take, and the whole reply after the request.
extern int UpdateConnectTimeoutMs;
extern int UpdateReadTimeoutMs;

constexpr const char* DefaultUpdateServerHost = "update.kelvo.org";
constexpr int DefaultUpdateServerPort = 80;
constexpr int DefaultUpdateTimeoutMs = 10000;
constexpr int UpdateReceiveSize = 10240;

// The request bytes for a host name.
QByteArray BuildUpdateRequest(const QByteArray& host);

// What a reply says, judged against the running build's version text.
struct UpdateReply {
    bool HasBody = false; // a "\r\n\r\n" was found
    bool Newer = false;   // some "version" value is greater than the running build's
    QString Version;      // the last "version" value
    QString Url;          // the last "url" value
};
UpdateReply ReadUpdateReply(const QString& text, const QString& currentVersion);

// Compared as UTF-16 code units; a longer text that starts with the other is greater.
bool IsGreaterVersion(const QString& value, const QString& current);

// Only addresses with the scheme http or https are opened.
bool IsWebAddress(const QString& url);

// The Content-Length of a reply whose headers are complete; -1 when it declares none.
qint64 DeclaredBodyLength(const QByteArray& reply);
// True once the reply holds its headers and all the body they declare.
bool ReplyIsComplete(const QByteArray& reply);

// One exchange with the update server, on whatever thread runs it.
struct UpdateExchange {
    enum Result { ConnectFailed, TimedOut, Received };
    Result Outcome = ConnectFailed;
    int Error = 0;    // the connect failure's code
    QByteArray Reply; // what came, at most UpdateReceiveSize bytes
};

// Where the check's own lines go (Status of the visible server window).
using UpdateStatusFn = std::function<void(const QString& text)>;

// Starts a check on a thread of its own and returns at once; the outcome is shown on the UI
// thread. A manual run (automatic false) reports every outcome; an automatic run shows only
// the offer of a newer build and a time-out. A check asked for while one runs is not started.
void RunUpdateCheck(bool automatic, UpdateStatusFn status = {});
// Checks started and not yet reported.
int UpdateChecksRunning();
// Cuts every running check short and waits up to waitMs for their threads (program exit).
void CancelUpdateChecks(int waitMs = 1000);

// The text of the time-out line.
extern const char* const UpdateTimedOutText;
