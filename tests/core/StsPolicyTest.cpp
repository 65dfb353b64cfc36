// STS values and the remembered policies.
#include "ProgramDirTest.h"
#include "core/StsPolicy.h"
#include "platform/System.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(StsValue, Reading)
{
    // Port 0 and Duration -1 stand for a missing or refused value, while a duration of 0 is a real
    // one. Ports end at 65535, so 70000 is refused. 999999999999 seconds are cut to ten years,
    // 315360000 seconds, but twenty digits do not fit a qint64 and give -1.
    const struct {
        const char* Value;
        int Port;
        qint64 Duration;
    } cases[] = {
        {"port=6697", 6697, -1},
        {"duration=300,port=6697", 6697, 300},
        {"port=6697,duration=2592000,preload", 6697, 2592000},
        {"duration=0", 0, 0},
        {"port=0", 0, -1},
        {"port=70000", 0, -1},
        {"port=abc,duration=-5", 0, -1},
        {"duration=99999999999999999999", 0, -1},
        {"duration=999999999999", 0, qint64(10) * 365 * 24 * 3600},
        {"", 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        const StsValue v = ParseStsValue(QString::fromLatin1(c.Value));
        EXPECT_EQ(v.Port, c.Port);
        EXPECT_EQ(v.Duration, c.Duration);
    }
}

class StsStoreTest : public ProgramDirTest {};

TEST_F(StsStoreTest, PoliciesLastTheirDurationAndSurviveARestart)
{
    CStsStore store;
    store.Load();
    EXPECT_FALSE(store.Find(QStringLiteral("irc.example.net"), 1000));
    store.Set(QStringLiteral("irc.example.net"), 6697, 300, 1000);
    store.Set(QStringLiteral("other.example"), 7000, 60, 1000);
    ASSERT_TRUE(store.Save());

    // A second store knows only what Save() wrote. Times are arguments, so nothing waits: set at
    // 1000 for 300 seconds, the policy is found at 1299 and gone at 1300.
    CStsStore again;
    again.Load();
    const auto found = again.Find(QStringLiteral("IRC.Example.NET"), 1299);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Port, 6697);
    EXPECT_FALSE(again.Find(QStringLiteral("irc.example.net"), 1300));
    // A duration of 0 removes the policy.
    again.Set(QStringLiteral("other.example"), 7000, 0, 1010);
    // Unremoved, the policy would have lasted until 1060.
    EXPECT_FALSE(again.Find(QStringLiteral("other.example"), 1010));
}

TEST_F(StsStoreTest, ADamagedFileLoadsWhatItCan)
{
    // Only the first line has a host, a port in range and a duration; each other line lacks at
    // least one of them.
    ASSERT_TRUE(WriteWholeFile(CStsStore::FilePath(),
                               "good.example = 6697 5000\n"
                               "no value\n"
                               "bad.port = 99999 5000\n"
                               "= 6697 5000\n"
                               "short.example = 6697\n"
                               "\xff\xfe = x y\n"));
    CStsStore store;
    store.Load();
    ASSERT_EQ(store.Policies().size(), 1);
    EXPECT_EQ(store.Policies()[0].Host, QStringLiteral("good.example"));
}

TEST_F(StsStoreTest, FilesThatAreNotPoliciesAreNotRead)
{
    const QString path = CStsStore::FilePath();
    // Over the limit: refused before anything is read into memory.
    ASSERT_TRUE(WriteWholeFile(path, "good.example = 6697 5000\n" + QByteArray(1 << 20, '\n')));
    CStsStore big;
    big.Load();
    EXPECT_TRUE(big.Policies().isEmpty());
    // A FIFO with no writer: refused at once instead of waiting.
    ASSERT_EQ(::unlink(QFile::encodeName(path).constData()), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so a Load() that waits
    // would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    CStsStore fifo;
    fifo.Load();
    EXPECT_TRUE(fifo.Policies().isEmpty());
}
