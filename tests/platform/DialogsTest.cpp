#include "ProgramDirTest.h"
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>
#include <thread>

namespace {

class DialogsTest : public ProgramDirTest {};

// Keeps the UI thread's event loop turning until the flag is set.
void PumpUntil(const std::atomic<bool>& done)
{
    for (int i = 0; i < 500 && !done.load(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

TEST_F(DialogsTest, QuestionFromAnotherThreadIsAnsweredOnTheUiThread)
{
    Dialogs.QueueAnswer(true);
    std::atomic<bool> done{false};
    bool answer = false;
    std::thread asker([&] {
        answer = AskYesNo(QStringLiteral("Kelvo SSL"), QStringLiteral("Still accept?"));
        done = true;
    });
    PumpUntil(done);
    asker.join();
    EXPECT_TRUE(answer);
    ASSERT_EQ(Dialogs.QuestionCount(), 1);
    EXPECT_EQ(Dialogs.Boxes()[0].Caption, QStringLiteral("Kelvo SSL"));
}

TEST_F(DialogsTest, CancelledQuestionIsNeverShownLater)
{
    std::atomic<bool> cancel{true};
    bool answer = true;
    std::thread asker([&] { answer = AskYesNo(QStringLiteral("Kelvo SSL"), QStringLiteral("Late?"), &cancel); });
    asker.join();
    EXPECT_FALSE(answer);
    // The queued question reaches the UI thread now, after its asker gave up.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(Dialogs.QuestionCount(), 0);
}

} // namespace
