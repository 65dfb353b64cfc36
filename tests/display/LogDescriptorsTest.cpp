// Log files against the process's descriptor limit: thousands of channel windows under a limit
// of 1,024 descriptors, the bound on log files held open, and failed writes and opens told in
// Status whatever the window.
#include "ServerFixture.h"
#include "display/Log.h"
#include "display/TextWnd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// System takes in the sockets, FIFOs and devices that Files alone would leave out, and directories
// match neither filter, so a descriptor on a directory is not counted.
int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::Files).size());
}

// Time stamps are off so that a test can look for a line's exact text together with its line end.
class LogDescriptors : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        Settings.Logging = 1;
        Settings.LogTimestamps = 0;
    }
    void TearDown() override
    {
        // Undoes the bound a test has set, so that a later test in the same process does not run
        // under it.
        SetOpenLogLimitForTests(0);
        ServerFixture::TearDown();
    }
    QByteArray Log(const QString& name) const { return ReadFile(QStringLiteral("logs/") + name); }
    // Pads the number to four digits, so 7 gives "#w0007", and the names keep one length up to
    // 9999.
    static QString Channel(int i) { return QStringLiteral("#w%1").arg(i, 4, 10, QLatin1Char('0')); }

    // In a child process: a limit of 1,024 descriptors, 3,000 channels the user joined, two
    // lines in each, and every log checked. Exits 0 when all holds; the figures go to stderr and
    // to the file the parent named.
    [[noreturn]] void ThousandsOfChannelsUnderLimit()
    {
        // Lowers only the soft limit, and never above the hard one, since setrlimit refuses a soft
        // limit greater than the hard limit.
        struct rlimit limit {};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
        // Exit code 3 keeps a limit that could not be set apart from the 1 that a failed check
        // gives.
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            std::_Exit(3);
        Create();
        Server->Session.Nick = QStringLiteral("me");
        // A count taken from the environment must be a multiple of 100, because the loops below
        // feed whole hundreds.
        const int Channels = std::getenv("KELVO_CHANNELS") ? std::atoi(std::getenv("KELVO_CHANNELS")) : 3000;
        for (int i = 0; i < Channels; ++i)
            Server->ExecuteInput(QStringLiteral("/join ") + Channel(i), 0);
        int peak = 0;
        for (int round = 0; round < 2; ++round) {
            // As the reader hands lines over: batches of a hundred, one write per file each.
            for (int first = 0; first < Channels; first += 100) {
                {
                    // The batch ends with the inner block, before the descriptors are counted, so
                    // files opened to write its entries can show in the peak.
                    const CLogBatch batch;
                    for (int i = first; i < first + 100; ++i) {
                        // Only the first round joins. The second comes back to each channel after
                        // far more files than the bound have been used, so it needs logs that were
                        // closed in between.
                        if (round == 0)
                            Feed(QStringLiteral(":me!u@h JOIN ") + Channel(i));
                        Feed(QStringLiteral(":bob!u@h PRIVMSG %1 :hello %2 %3").arg(Channel(i)).arg(i).arg(round));
                    }
                }
                peak = std::max(peak, OpenDescriptors());
            }
        }
        // Failed logs are told from the event loop, so it has to run before the Status lines are
        // read.
        QCoreApplication::processEvents();
        const int windows = Server->Windows.GetCount();
        // Taken while the server still exists, because the check for untold failures needs these
        // lines after it is gone.
        const QStringList status = LinesOf(QStringLiteral("Status"));
        Server->Session.LineSink = nullptr;
        // Closing the windows writes their "Session Close" headers, which the check below
        // requires, so the server must go before the logs are read.
        Server->OnDestroy();
        delete Server;
        Server = nullptr;
        int incomplete = 0, untold = 0;
        for (int i = 0; i < Channels; ++i) {
            const QByteArray log = Log(Channel(i).toLower() + QStringLiteral(".log"));
            // A log is whole with the join line, the message of both rounds and the close header:
            // for channel 5 that means "hello 5 0" and "hello 5 1".
            const bool whole = log.contains("* Now talking in " + Channel(i).toUtf8())
                && log.contains(QStringLiteral("hello %1 0\r\n").arg(i).toUtf8())
                && log.contains(QStringLiteral("hello %1 1\r\n").arg(i).toUtf8()) && log.contains("Session Close");
            if (whole)
                continue;
            ++incomplete;
            // An incomplete log counts as untold when no Status line names its file. The two
            // counts tell a lost entry apart from one that was lost silently.
            if (status.filter(QStringLiteral("log file ") + Channel(i) + QStringLiteral(".log")).isEmpty())
                ++untold;
        }
        const QByteArray figures = QStringLiteral("windows %1, peak descriptors %2 under a limit of %3, "
                                                  "incomplete logs %4, of them untold %5\n")
                                       .arg(windows)
                                       .arg(peak)
                                       .arg(qulonglong(limit.rlim_cur))
                                       .arg(incomplete)
                                       .arg(untold)
                                       .toUtf8();
        // The parent matches "peak descriptors" against the child's stderr, so the figures must go
        // there even when they are also written to a file.
        std::fputs(figures.constData(), stderr);
        if (const char* path = std::getenv("KELVO_TEST_FIGURES")) {
            QFile out(QString::fromLocal8Bit(path));
            if (out.open(QIODevice::WriteOnly))
                out.write(figures);
        }
        // Every channel has its window and its whole log, and the descriptors stayed well inside
        // the limit (the log files at most a quarter of it).
        std::_Exit(windows >= Channels + 2 && untold == 0 && incomplete == 0 && peak < 512 ? 0 : 1);
    }
};

TEST_F(LogDescriptors, ThreeThousandChannelsUnderAThousandDescriptorsKeepEveryLog)
{
    // The threadsafe style starts the test program afresh for the child instead of going on from a
    // bare fork, so the lowered limit and the thousands of windows stay out of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString figures = PathOf(QStringLiteral("figures.txt"));
    // The child runs this body again: the parent's file is the one kept.
    setenv("KELVO_TEST_FIGURES", QFile::encodeName(figures).constData(), 0);
    EXPECT_EXIT(ThousandsOfChannelsUnderLimit(), ::testing::ExitedWithCode(0), "peak descriptors");
    unsetenv("KELVO_TEST_FIGURES");
    QFile in(figures);
    // The figures are only reported. A file that cannot be opened gives an empty text and fails
    // nothing here.
    const QByteArray measured = in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    std::printf("%s", measured.constData());
    RecordProperty("figures", measured.trimmed().toStdString());
}

TEST_F(LogDescriptors, FilesBeyondTheBoundCloseAndReopenLosingNothing)
{
    // Twelve windows take turns on four files, so each round must close files and open them again.
    SetOpenLogLimitForTests(4);
    const struct {
        const char* Description;
        bool Batch;
    } cases[] = {{"entry by entry", false}, {"in batches", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        // Logs are appended to, so the first case's lines would otherwise still be there in the
        // second.
        QDir(PathOf(QStringLiteral("logs"))).removeRecursively();
        {
            std::vector<std::unique_ptr<CTextWnd>> windows;
            for (int i = 0; i < 12; ++i) {
                auto w = std::make_unique<CTextWnd>(nullptr);
                w->Name = QStringLiteral("q%1").arg(i);
                w->Kind = KindQuery;
                windows.push_back(std::move(w));
            }
            // Lets the start headers be written before the rounds begin and the starting number of
            // descriptors is taken.
            QCoreApplication::processEvents();
            const int before = OpenDescriptors();
            int peak = 0;
            for (int round = 0; round < 5; ++round) {
                // Made anew in each round, so a batch covers one line from each of the twelve
                // windows and is written when the round ends. The counts below are taken while it
                // is still held.
                std::optional<CLogBatch> batch;
                if (c.Batch)
                    batch.emplace();
                for (int i = 0; i < 12; ++i)
                    windows[size_t(i)]->AddLine(QStringLiteral("line %1").arg(round), LineKind::Talk);
                peak = std::max(peak, OpenLogDescriptors());
                EXPECT_LE(OpenDescriptors() - before, 4);
            }
            EXPECT_LE(peak, 4);
        }
        EXPECT_EQ(OpenLogDescriptors(), 0) << "the last window out closes its file";
        for (int i = 0; i < 12; ++i) {
            const QString log = QString::fromUtf8(Log(QStringLiteral("q%1.log").arg(i)));
            EXPECT_TRUE(log.contains(QStringLiteral("Session Start")));
            // The five lines must run on without a break up to the close header, so closing and
            // reopening a file may neither drop a line nor add a header.
            EXPECT_TRUE(log.contains(QStringLiteral("line 0\r\nline 1\r\nline 2\r\nline 3\r\nline 4\r\nSession Close")))
                << "q" << i << ": " << log.toStdString();
        }
    }
}

TEST_F(LogDescriptors, EveryWindowsFailedLogIsToldOnceInStatus)
{
    Create();
    Server->Session.Nick = QStringLiteral("me");
    // Clears what creating the server has queued before the first failure is provoked.
    QCoreApplication::processEvents();
    // Directories stand where the files would go: no open of them can succeed.
    const struct {
        const char* Description;
        const char* File;
        QStringList Lines;
    } cases[] = {
        {"a channel, whose first line is written as its window is made", "#c.log",
         {":me!u@h JOIN #c", ":bob!u@h PRIVMSG #c :one", ":bob!u@h PRIVMSG #c :two"}},
        {"a query", "bob.log", {":bob!u@h PRIVMSG me :one", ":bob!u@h PRIVMSG me :two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        ASSERT_TRUE(QDir().mkpath(PathOf(QStringLiteral("logs/") + QString::fromLatin1(c.File))));
        for (const QString& line : c.Lines)
            Feed(line);
        QCoreApplication::processEvents();
        // The same line fails once more after the failure has been told. The count of one below
        // shows that this repeat adds nothing to Status.
        Feed(c.Lines.last());
        QCoreApplication::processEvents();
        const QStringList told = LinesOf(QStringLiteral("Status"))
                                     .filter(QStringLiteral("Could not write to the log file ") + QString::fromLatin1(c.File));
        EXPECT_EQ(told.size(), 1) << LinesOf(QStringLiteral("Status")).join(QLatin1Char('|')).toStdString();
    }
}

} // namespace
