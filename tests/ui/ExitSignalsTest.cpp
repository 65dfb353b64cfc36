/*
 * Raises real signals in the test process and checks that CExitSignals answers them with a single
 * callback, seen once events have run, and that destroying it restores the default action.
 */
#include "WaitUntil.h"
#include "ui/ExitSignals.h"

#include <csignal>
#include <gtest/gtest.h>
#include <memory>

namespace {

bool IsDefault(int sig)
{
    // With a null new action, sigaction only reads the current one.
    struct sigaction now = {};
    sigaction(sig, nullptr, &now);
    return now.sa_handler == SIG_DFL;
}

TEST(ExitSignals, EachSignalEndsTheProgramOnce)
{
    const struct {
        const char* Name;
        int Signal;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        int calls = 0;
        auto watcher = std::make_unique<CExitSignals>([&calls] { ++calls; });
        // Stops the test here if it fails: a raise under the default action would end the test
        // process.
        ASSERT_TRUE(watcher->Installed());
        EXPECT_FALSE(IsDefault(c.Signal));
        raise(c.Signal);
        raise(c.Signal); // a second one while exiting changes nothing
        EXPECT_TRUE(WaitUntil([&] { return calls > 0; }));
        // Gives a second callback the chance to show before the count is compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1);
        watcher.reset();
        EXPECT_TRUE(IsDefault(c.Signal)) << "the default action is back";
    }
}

TEST(ExitSignals, ManySignalsNeverBlockTheHandler)
{
    int calls = 0;
    CExitSignals watcher([&calls] { ++calls; });
    ASSERT_TRUE(watcher.Installed());
    // More bytes than a pipe holds: the handler must not block on a full pipe.
    for (int i = 0; i < 100000; ++i)
        raise(SIGHUP);
    EXPECT_TRUE(WaitUntil([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
}

} // namespace
