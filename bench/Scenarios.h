#pragma once
// The shapes of work a client is measured by, as raw server lines: the same bytes for Kelvo's own
// benchmark (bench_scenarios) and for the flood server the peer comparison runs other clients
// against (tools/flood_server, tools/peer-bench).
//
// Each scenario has a setup (sent after the welcome and the client's join of #flood, not timed)
// and a burst (timed: from its first byte until the client answers the "PING :done" after it).
#include <QByteArray>
#include <QList>
#include <algorithm>

namespace scenario {

struct Scenario {
    const char* Name;
    const char* What;
    QByteArray Setup;
    QByteArray Burst;
    int Lines = 0;    // of the burst, the final PING not counted
    int Messages = 0; // PRIVMSG lines of the burst: each must reach a log
};

inline QByteArray Num(qsizetype n)
{
    return QByteArray::number(n);
}

// A NAMES reply of members named stem0..stemN-1, 50 a line, every tenth an op and the next voiced.
inline void AddNames(QByteArray* out, int* lines, const QByteArray& nick, const QByteArray& channel,
                     const QByteArray& stem, int members)
{
    for (int first = 0; first < members; first += 50) {
        *out += ":flood.test 353 " + nick + " = " + channel + " :";
        for (int i = first; i < std::min(first + 50, members); ++i)
            *out += QByteArray(i % 10 == 0 ? "@" : i % 10 == 1 ? "+" : "") + stem + Num(i) + ' ';
        *out += "\r\n";
        ++*lines;
    }
    *out += ":flood.test 366 " + nick + " " + channel + " :End of /NAMES list.\r\n";
    ++*lines;
}

// 100,000 messages to #flood from 50 talkers.
inline Scenario OneChannel(const QByteArray& /*nick*/, int lines = 100000)
{
    Scenario s{"channel", "100,000 lines to one channel", {}, {}, lines, lines};
    s.Burst.reserve(qsizetype(lines) * 70);
    for (int i = 0; i < lines; ++i)
        s.Burst += ":talker" + Num(i % 50) + "!t@flood.host PRIVMSG #flood :message number " + Num(i)
            + " of the flood\r\n";
    return s;
}

// The same spread over 200 joined channels.
inline Scenario ManyChannels(const QByteArray& nick, int lines = 100000, int channels = 200)
{
    Scenario s{"channels", "100,000 lines over 200 joined channels", {}, {}, lines, lines};
    for (int c = 0; c < channels; ++c)
        s.Setup += ":" + nick + "!u@kelvo.host JOIN :#c" + Num(c) + "\r\n";
    s.Burst.reserve(qsizetype(lines) * 70);
    for (int i = 0; i < lines; ++i)
        s.Burst += ":talker" + Num(i % 50) + "!t@flood.host PRIVMSG #c" + Num(i % channels) + " :message number "
            + Num(i) + " of the flood\r\n";
    return s;
}

// A 10,000-member #flood, then 50,000 JOIN/PART/NICK/QUIT/MODE lines that keep it about that size.
inline Scenario Churn(const QByteArray& nick, int members = 10000, int lines = 50000)
{
    Scenario s{"churn", "10,000-member channel, then 50,000 JOIN/PART/NICK/QUIT/MODE", {}, {}, lines, 0};
    int setupLines = 0;
    AddNames(&s.Setup, &setupLines, nick, "#flood", "member", members);
    // Members m are "member<m>" until renamed to "renamed<m>"; a left member joins again.
    QList<char> state(members, 'i'); // i: in under its first name, r: in renamed, o: out
    s.Burst.reserve(qsizetype(lines) * 60);
    for (int i = 0; i < lines; ++i) {
        const int m = int((qint64(i) * 7919) % members);
        const QByteArray name = (state[m] == 'r' ? "renamed" : "member") + Num(m);
        const QByteArray source = ":" + name + "!u" + Num(m) + "@churn.host ";
        switch (state[m] == 'o' ? 0 : 1 + i % 4) {
        case 0:
            s.Burst += ":member" + Num(m) + "!u" + Num(m) + "@churn.host JOIN :#flood\r\n";
            state[m] = 'i';
            break;
        case 1:
            s.Burst += source + "PART #flood :bye\r\n";
            state[m] = 'o';
            break;
        case 2:
            if (state[m] == 'r') {
                s.Burst += source + "NICK :member" + Num(m) + "\r\n";
                state[m] = 'i';
            } else {
                s.Burst += source + "NICK :renamed" + Num(m) + "\r\n";
                state[m] = 'r';
            }
            break;
        case 3:
            s.Burst += source + "QUIT :gone\r\n";
            state[m] = 'o';
            break;
        default:
            s.Burst += ":op0!u@churn.host MODE #flood " + QByteArray(i % 8 < 4 ? "+o " : "-o ") + name + "\r\n";
            break;
        }
    }
    return s;
}

// 500 channels joined at once, each with a topic, its setter and NAMES of 500.
inline Scenario JoinBurst(const QByteArray& nick, int channels = 500, int members = 500)
{
    Scenario s{"joins", "500 channels joined at connect, NAMES of 500 and a TOPIC each", {}, {}, 0, 0};
    for (int c = 0; c < channels; ++c) {
        const QByteArray channel = "#j" + Num(c);
        s.Burst += ":" + nick + "!u@kelvo.host JOIN :" + channel + "\r\n";
        s.Burst += ":flood.test 332 " + nick + " " + channel + " :The topic of " + channel
            + ", with a link https://example.org/" + Num(c) + "\r\n";
        s.Burst += ":flood.test 333 " + nick + " " + channel + " setter!s@flood.host 1700000000\r\n";
        s.Lines += 3;
        // Members differ per channel but overlap, as on a real network.
        AddNames(&s.Burst, &s.Lines, nick, channel, "u" + Num(c % 50) + "x", members);
    }
    return s;
}

// 50,000 lines of about 400 bytes with colour codes and links.
inline Scenario LongLines(const QByteArray& /*nick*/, int lines = 50000)
{
    Scenario s{"long", "50,000 lines of 400 bytes with colour codes and URLs", {}, {}, lines, lines};
    const QByteArray filler = "\x02"
                              "bold\x02 \x03"
                              "04,01red on black\x03 plain words and "
                              "\x1Ditalic\x1D https://example.org/a/path?with=query&and=more "
                              "\x03"
                              "12blue\x0F reset ";
    s.Burst.reserve(qsizetype(lines) * 420);
    for (int i = 0; i < lines; ++i) {
        QByteArray text = "message number " + Num(i) + " ";
        while (text.size() < 340)
            text += filler;
        text.truncate(340);
        s.Burst += ":talker" + Num(i % 50) + "!t@flood.host PRIVMSG #flood :" + text + "\r\n";
    }
    return s;
}

inline QList<Scenario> All(const QByteArray& nick)
{
    return {OneChannel(nick), ManyChannels(nick), Churn(nick), JoinBurst(nick), LongLines(nick)};
}

} // namespace scenario
