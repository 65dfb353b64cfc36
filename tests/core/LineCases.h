#pragma once
// Table-driven cases over raw received lines: the lines go in through DispatchLine; the lines
// sent, the lines shown (window, text, colour) and the state changed come out.
#include "ServerFixture.h"
#include "display/ConversationWnd.h"
#include "display/TextWnd.h"
#include "core/Channel.h"

#include <QMap>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <vector>

// Colours are set apart for these tests (the defaults share one green for joins and modes).
enum class Hue { Fg, Join, Part, Mode, Action, Notice };

inline ColorRef ColorOf(Hue hue)
{
    switch (hue) {
    case Hue::Fg: return 0x000000;
    case Hue::Join: return 0x000011;
    case Hue::Part: return 0x000022;
    case Hue::Mode: return 0x000033;
    case Hue::Action: return 0x000044;
    case Hue::Notice: return 0x000055;
    }
    return 0xFFFFFF;
}

inline QString HueName(ColorRef color)
{
    static const char* names[] = {"Fg", "Join", "Part", "Mode", "Action", "Notice"};
    for (int i = 0; i < 6; ++i)
        if (ColorOf(Hue(i)) == color)
            return QString::fromLatin1(names[i]);
    return QStringLiteral("0x%1").arg(color, 6, 16, QLatin1Char('0'));
}

struct Shown {
    QString Window;
    QString Text;
    Hue Color;
};

class LineFixture;

struct LineCase {
    const char* What;
    QStringList Setup;              // fed first; what they send and show is not checked
    QStringList Lines;              // the lines under test
    QStringList Sent;               // exactly what Lines send, without CR LF
    std::vector<Shown> Shows;       // exactly what Lines add, per window in order; Debug left out
    std::function<void(LineFixture&)> Check = nullptr; // state afterwards
    std::function<void(LineFixture&)> Before = nullptr; // after creation, before Setup
};

class LineFixture : public ServerFixture {
public:
    using ServerFixture::LastLineOf;
    using ServerFixture::LinesOf;
    using ServerFixture::ReadFile;
    using ServerFixture::TakeSent;
    using ServerFixture::WriteFile;

    CServerWnd* Srv() const { return Server; }
    FakeHost& HostOf() { return Host; }

    CChannel* Channel(const QString& name) const { return Server->FindChannel(name); }
    QStringList Members(const QString& name) const
    {
        CChannel* channel = Channel(name);
        return channel ? channel->Lines() : QStringList{QStringLiteral("<no channel window>")};
    }
    QStringList WindowNames() const
    {
        QStringList names;
        for (int i = 0; i < Server->Windows.GetCount(); ++i)
            names.append(Server->Windows.GetAt(i)->Name);
        return names;
    }

    // A fresh server window whose own nick is "me", with the colours set apart.
    void CreateForCase()
    {
        Host.UpdateChecks.clear();
        Create();
        Server->Session.Nick = QStringLiteral("me");
        Settings.ForegroundColor = ColorOf(Hue::Fg);
        Settings.JoinColor = ColorOf(Hue::Join);
        Settings.PartColor = ColorOf(Hue::Part);
        Settings.ModeColor = ColorOf(Hue::Mode);
        Settings.ActionColor = ColorOf(Hue::Action);
        Settings.NoticeColor = ColorOf(Hue::Notice);
        Settings.CheckForUpdates = 0;
    }

    void Run(const LineCase& c)
    {
        SCOPED_TRACE(c.What);
        CreateForCase();
        if (c.Before)
            c.Before(*this);
        for (const QString& line : c.Setup)
            Feed(line);
        TakeSent();

        std::map<CConversationWnd*, int> before;
        for (int i = 0; i < Server->Windows.GetCount(); ++i)
            before[Server->Windows.GetAt(i)] = int(LinesOf(Server->Windows.GetAt(i)).size());

        for (const QString& line : c.Lines)
            Feed(line);

        EXPECT_EQ(TakeSent(), c.Sent);

        QMap<QString, QStringList> actual;
        for (int i = 0; i < Server->Windows.GetCount(); ++i) {
            CConversationWnd* window = Server->Windows.GetAt(i);
            if (window == Server->DebugWnd)
                continue;
            const auto found = before.find(window);
            const int from = found == before.end() ? 0 : found->second;
            const QStringList lines = LinesOf(window);
            for (int k = from; k < lines.size(); ++k)
                actual[window->Name].append(lines[k] + QStringLiteral("  [") + HueName(ColorAt(window, k))
                                            + QLatin1Char(']'));
        }
        QMap<QString, QStringList> expected;
        for (const Shown& s : c.Shows)
            expected[s.Window].append(s.Text + QStringLiteral("  [") + HueName(ColorOf(s.Color)) + QLatin1Char(']'));
        EXPECT_EQ(actual, expected);

        if (c.Check)
            c.Check(*this);
        TearDown();
        SetUp();
    }

    ColorRef ColorAt(CConversationWnd* window, int index) const;
};

inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    for (const QString& s : list)
        *os << "\n    \"" << s.toStdString() << '"';
    *os << "}";
}

inline void PrintTo(const QMap<QString, QStringList>& map, std::ostream* os)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        *os << "\n  " << it.key().toStdString() << ": ";
        PrintTo(it.value(), os);
    }
}

inline ColorRef LineFixture::ColorAt(CConversationWnd* window, int index) const
{
    CTextWnd* text = dynamic_cast<CTextWnd*>(window);
    if (!text)
        text = window->findChild<CTextWnd*>();
    if (!text || index >= text->Lines.GetCount())
        return 0xFFFFFFFF;
    return text->Lines.GetAt(index)->LineColor;
}

// Own nick "me" in "#a" with the members "@op", "bob" and "alice".
inline const QStringList InChannelA = {
    QStringLiteral(":me!u@h JOIN #a"),
    QStringLiteral(":srv.example.net 353 me = #a :me @op bob alice"),
    QStringLiteral(":srv.example.net 366 me #a :End of NAMES list"),
};
