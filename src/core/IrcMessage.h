#pragma once
// One received line taken apart: tags, source, command and parameters. Pure: no window, no
// settings, no socket; it never fails, an empty or odd line just gives an empty command.
//
//   [@tags SPACE] [:source SPACE] command {SPACE param} [SPACE :last param with spaces]
//
// Runs of spaces separate the pieces. Only a parameter that starts with ':' is the last one
// and may hold spaces; a ':' anywhere else (IPv6 hosts, ISUPPORT values) is plain text.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

// Opens and closes a CTCP request or reply inside a PRIVMSG or NOTICE text.
constexpr QChar CtcpDelimiter(0x0001);

// The parsed sender of a received line.
struct MessagePrefix {
    QString Nick; // at most 100 characters
    QString User; // at most 100 characters
    QString Host; // at most 1024 characters
    QString GetUserHost() const { return User + QLatin1Char('@') + Host; }
    QString GetDisplayName() const { return Nick.isEmpty() ? Host : Nick; }
};
// "nick!user@host", "nick" or "irc.example.net" (a '.' without '!' or '@' names a server).
MessagePrefix ParsePrefix(QStringView prefix);

// One IRCv3 message tag; a tag sent without '=' has an empty value.
struct IrcTag {
    QString Key;   // with its client prefix ('+') and vendor, as sent
    QString Value; // unescaped
};

struct IrcMessage {
    QList<IrcTag> Tags;   // in the order sent, duplicates included
    QString SourceText;   // the source as sent, without its ':'
    MessagePrefix Source; // SourceText parsed
    QString Command;      // empty for an empty or odd line
    QStringList Params;
    bool TrailingColon = false; // the last parameter was written after ':'

    static IrcMessage Parse(QStringView line);

    // Parameter i; empty when there is none.
    QString Param(qsizetype i) const { return Params.value(i); }
    // The value of a tag (the last one when sent twice); nullopt when absent, empty when sent bare.
    std::optional<QString> Tag(QStringView key) const;
    // A three-digit command, or -1.
    int Numeric() const;
};

// A tag value with its escapes resolved: \: ; \s space, \\ backslash, \r CR, \n LF, any other
// escaped character stands for itself and a lone trailing backslash goes.
QString UnescapeTagValue(QStringView value);
