#pragma once
// Tables of typed commands through a headless session: lines are typed into a conversation,
// the server's replies go in through DispatchLine, and what was sent and where each line showed
// come out. No socket (the session's line sink), no window (RecordingView).
#include "ProgramDirTest.h"
#include "RecordingView.h"
#include "core/SendingClock.h"
#include "core/Session.h"

#include <QFile>
#include <QMap>
#include <functional>
#include <gtest/gtest.h>

struct SinkRecorder : ILineSink {
    bool WriteLine(const QByteArray& bytes) override
    {
        QByteArray line = bytes;
        if (line.endsWith("\r\n"))
            line.chop(2);
        Lines.append(QString::fromUtf8(line));
        return true;
    }
    QStringList Take()
    {
        QStringList out;
        out.swap(Lines);
        return out;
    }
    QStringList Lines;
};

struct Shown {
    QString Window;
    QString Text;
};

struct CommandCase {
    const char* What;
    QStringList Setup;   // received first; what they send and show is not checked
    const char* In;      // typed into: "Status", "#a" or "bob"
    QStringList Typed;   // typed lines
    QStringList Replies; // then received
    QStringList Sent;    // exactly what Typed and Replies sent, without CR LF
    std::vector<Shown> Shows; // exactly what they added, per conversation in order; Debug left out
    std::function<void(CSession&, RecordingView&)> Check = nullptr;
    std::function<void(CSession&)> Before = nullptr;  // after creation, before Setup
    std::function<void(CSession&)> Between = nullptr; // after Typed, before Replies
};

class CommandTable : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        FreezeSendingClockForTests(1000000);
    }
    void TearDown() override
    {
        UnfreezeSendingClockForTests();
        ProgramDirTest::TearDown();
    }

    // "me" in "#a" with "@op", "bob" and "alice", and a query with "bob".
    static QStringList Standard()
    {
        return {QStringLiteral(":me!u@h JOIN #a"), QStringLiteral(":srv 353 me = #a :me @op bob alice"),
                QStringLiteral(":srv 366 me #a :End of NAMES list")};
    }

    void Run(const std::vector<CommandCase>& cases)
    {
        for (const CommandCase& c : cases)
            RunOne(c);
    }

    void RunOne(const CommandCase& c)
    {
        SCOPED_TRACE(c.What);
        // Each case from the defaults: an /ignore of the last one is in the settings file.
        QFile::remove(SettingsFilePath());
        Settings = CSettings();
        CSession session;
        RecordingView view;
        SinkRecorder sink;
        session.SetView(&view);
        ASSERT_EQ(session.OnCreate(), 0);
        session.LineSink = &sink;
        session.Nick = QStringLiteral("me");
        if (c.Before)
            c.Before(session);
        for (const QString& line : Standard())
            session.DispatchLine(line);
        session.ShowQuery(QStringLiteral("bob"));
        for (const QString& line : c.Setup)
            session.DispatchLine(line);
        sink.Take();

        std::map<const CConversation*, size_t> before;
        for (const auto& [conversation, recorded] : view.Views)
            before[conversation] = recorded->Lines.size();
        const QString in = QString::fromLatin1(c.In);
        CConversation* target = in == QLatin1String("Status") ? session.StatusConv : session.FindConversation(in);
        ASSERT_NE(target, nullptr) << c.In;
        for (const QString& line : c.Typed)
            session.ExecuteInputFor(target, line, 0);
        if (c.Between)
            c.Between(session);
        for (const QString& line : c.Replies)
            session.DispatchLine(line);

        EXPECT_EQ(sink.Take(), c.Sent);
        QMap<QString, QStringList> actual, expected;
        for (const auto& [conversation, recorded] : view.Views) {
            if (conversation == session.DebugConv)
                continue;
            const auto found = before.find(conversation);
            const size_t from = found == before.end() ? 0 : found->second;
            const QString name = conversation == session.StatusConv ? QStringLiteral("Status") : conversation->Name;
            for (size_t k = from; k < recorded->Lines.size(); ++k)
                actual[name].append(recorded->Lines[k].first);
        }
        for (const Shown& s : c.Shows)
            expected[s.Window].append(s.Text);
        EXPECT_EQ(actual, expected);
        if (c.Check)
            c.Check(session, view);
        session.OnDestroy();
    }
};

inline void PrintTo(const QMap<QString, QStringList>& map, std::ostream* os)
{
    for (auto it = map.begin(); it != map.end(); ++it) {
        *os << "\n  " << it.key().toStdString() << ": {";
        for (const QString& s : it.value())
            *os << "\n    \"" << s.toStdString() << '"';
        *os << "}";
    }
}
