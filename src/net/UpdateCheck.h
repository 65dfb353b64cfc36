#pragma once
// The update check: one HTTP GET of "/update.php" on the maker's update server and its
// "key=value|key=value" reply.
#include <QByteArray>
#include <QString>

// The update server; tests point these at a loopback server.
extern QByteArray UpdateServerHost;
extern int UpdateServerPort;
// How long the connect (with the lookup) and the reply may take: the check blocks the UI thread.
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

// Asks the update server for a newer build and offers to open its page. A manual run
// (automatic false) reports every outcome; an automatic run shows only the offer.
void RunUpdateCheck(bool automatic);
