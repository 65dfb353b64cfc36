// The stack below the windows on its own: a real ngircd, the socket on a reader thread, lines
// parsed on the UI thread of a QCoreApplication, and the dialogs' defaults with no desktop.
#include "NgircdServer.h"
#include "WaitUntil.h"
#include "core/IrcMessage.h"
#include "net/NetSocket.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Reads the socket as the connection's reader thread does and hands each whole line to the UI
// thread, where it is parsed: the path every received line takes.
class ReaderThread {
public:
    explicit ReaderThread(CNetSocket& socket)
        : Socket(socket)
        , Thread([this] { Run(); })
    {
    }
    ~ReaderThread()
    {
        Socket.Close();
        Thread.join();
        // Lines still queued refer to this reader: they run now, not in a later test.
        QCoreApplication::sendPostedEvents();
    }
    // Parsed on the UI thread, in the order received.
    std::vector<IrcMessage> Received;
    bool AllOnUiThread = true;

private:
    void Run()
    {
        QByteArray pending;
        char buffer[2048];
        for (;;) {
            const int n = Socket.Read(buffer, sizeof buffer);
            if (n <= 0)
                return;
            pending.append(buffer, n);
            for (qsizetype end; (end = pending.indexOf("\r\n")) >= 0;) {
                const QString line = QString::fromUtf8(pending.left(end));
                pending.remove(0, end + 2);
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [this, line] {
                        AllOnUiThread = AllOnUiThread && QThread::currentThread() == qApp->thread();
                        Received.push_back(IrcMessage::Parse(line));
                    },
                    Qt::QueuedConnection);
            }
        }
    }

    CNetSocket& Socket;
    std::thread Thread;
};

TEST(HeadlessStack, RegistersWithNgircdUnderACoreApplication)
{
    ASSERT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication")) << "no GUI application here";
    NgircdServer server;
    ASSERT_TRUE(server.Started()) << server.Log().toStdString();

    CNetSocket socket;
    QStringList reported;
    ASSERT_TRUE(socket.Connect("127.0.0.1", server.Port(), [&](const QString& m) { reported.append(m); }, false))
        << reported.join('\n').toStdString();
    const QByteArray hello = "NICK headless\r\nUSER headless 0 * :Headless session\r\n";
    ASSERT_EQ(socket.Write(hello.constData(), int(hello.size())), int(hello.size()));
    {
        ReaderThread reader(socket);
        const auto welcomed = [&] {
            for (const IrcMessage& m : reader.Received)
                if (m.Numeric() == 1)
                    return true;
            return false;
        };
        ASSERT_TRUE(WaitUntil(welcomed)) << server.Log().toStdString();
        const auto it = std::find_if(reader.Received.begin(), reader.Received.end(),
                                     [](const IrcMessage& m) { return m.Numeric() == 1; });
        EXPECT_EQ(it->Source.Host, QString::fromLatin1(server.ServerName()));
        EXPECT_EQ(it->Param(0), QStringLiteral("headless")) << "the welcome names the nick registered";
        EXPECT_TRUE(reader.AllOnUiThread) << "lines are handled on the UI thread";

        // The connection stays usable both ways: the server answers a PING of ours.
        const QByteArray ping = "PING :still-there\r\n";
        ASSERT_EQ(socket.Write(ping.constData(), int(ping.size())), int(ping.size()));
        EXPECT_TRUE(WaitUntil([&] {
            return std::any_of(reader.Received.begin(), reader.Received.end(), [](const IrcMessage& m) {
                return m.Command == QLatin1String("PONG") && m.Params.contains(QStringLiteral("still-there"));
            });
        }));
    }
}

// With no desktop installed nobody can answer the certificate question: the connection is refused
// at once, on the connecting thread, even while the UI thread turns no event loop.
TEST(HeadlessStack, UnknownCertificateIsRefusedWithoutADesktop)
{
    NgircdServer::Options options;
    options.Tls = true;
    NgircdServer server(options);
    ASSERT_TRUE(server.Started()) << server.Log().toStdString();

    CNetSocket socket;
    TlsOptions tls;
    tls.SecureBehaviour = 0; // ask
    bool remembered = false;
    tls.Remember = [&](const QString&) { remembered = true; };
    socket.SetTlsOptions(tls);
    QStringList reported;
    std::mutex reportedLock;
    testing::internal::CaptureStderr();
    auto connected = std::async(std::launch::async, [&] {
        return socket.Connect("localhost", server.TlsPort(), [&](const QString& m) {
            std::lock_guard lock(reportedLock);
            reported.append(m);
        }, true);
    });
    // No processEvents here: a question sent to this thread would wait for ever.
    const bool answered = connected.wait_for(20s) == std::future_status::ready;
    if (!answered)
        socket.Close();
    const bool result = connected.get();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered) << "the question waited for the UI thread";
    EXPECT_FALSE(result) << "an unknown issuer is refused";
    EXPECT_FALSE(remembered);
    EXPECT_NE(err.find(CNetSocket::CertificateCaption), std::string::npos) << err;
    EXPECT_NE(err.find("refused: there is no desktop to ask"), std::string::npos) << "the refusal is told on stderr: " << err;
    socket.Close();
}

// A replacement installed over the defaults and taken away again (as the test fixtures do).
class RecordingBoxes : public IMessageBoxes, public IUrlOpener {
public:
    void ShowMessage(const QString&, const QString& text) override { Seen.append(text); }
    bool AskYesNo(const QString&, const QString& text) override
    {
        Seen.append(text);
        return true;
    }
    bool OpenUrl(const QString& url) override
    {
        Seen.append(url);
        return true;
    }
    QStringList Seen;
};

TEST(HeadlessDialogs, DefaultsAnswerAtOnceFromAnyThread)
{
    struct Case {
        const char* Description;
        bool FromOtherThread;
        bool WithReplacement; // installed, then taken away before the call
    };
    const Case cases[] = {
        {"UI thread", false, false},
        {"another thread, UI thread not turning", true, false},
        {"a replacement taken away goes back to the default", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        RecordingBoxes replacement;
        if (c.WithReplacement) {
            SetMessageBoxes(&replacement);
            SetUrlOpener(&replacement);
            SetMessageBoxes(nullptr);
            SetUrlOpener(nullptr);
        }
        bool asked = true, opened = true;
        const auto calls = [&] {
            ShowMessage(QStringLiteral("Kelvo"), QStringLiteral("No new version is available"));
            asked = AskYesNo(QStringLiteral("Update found!"), QStringLiteral("Open the page?"));
            opened = OpenUrl(QStringLiteral("https://kelvo.test/"));
        };
        testing::internal::CaptureStderr();
        if (c.FromOtherThread) {
            auto done = std::async(std::launch::async, calls);
            const bool atOnce = done.wait_for(10s) == std::future_status::ready;
            // A call stuck on the UI thread is let through, so that the failure ends the test.
            WaitUntil([&] { return done.wait_for(0s) == std::future_status::ready; });
            EXPECT_TRUE(atOnce) << "a default waited for the UI thread";
        } else {
            calls();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(asked) << "a question answers No";
        EXPECT_FALSE(opened) << "an address does not open";
        EXPECT_NE(err.find("Kelvo: No new version is available\n"), std::string::npos) << err;
        EXPECT_NE(err.find("Update found!: Open the page? (answered No"), std::string::npos) << err;
        EXPECT_NE(err.find("https://kelvo.test/"), std::string::npos) << err;
        EXPECT_TRUE(replacement.Seen.isEmpty());
    }
}

// The seams still work headless: a replacement asked from another thread answers on the UI thread.
TEST(HeadlessDialogs, ReplacementIsAskedOnTheUiThread)
{
    class UiThreadBoxes : public RecordingBoxes {
    public:
        bool AskYesNo(const QString& caption, const QString& text) override
        {
            OnUiThread = QThread::currentThread() == qApp->thread();
            return RecordingBoxes::AskYesNo(caption, text);
        }
        std::atomic<bool> OnUiThread{false};
    } boxes;
    SetMessageBoxes(&boxes);
    std::atomic<bool> done{false};
    bool answer = false;
    std::thread asker([&] {
        answer = AskYesNo(QStringLiteral("Kelvo SSL"), QStringLiteral("Still accept?"));
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); });
    asker.join();
    SetMessageBoxes(nullptr);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(answer);
    EXPECT_TRUE(boxes.OnUiThread);
    EXPECT_EQ(boxes.Seen, QStringList{QStringLiteral("Still accept?")});
}

} // namespace
