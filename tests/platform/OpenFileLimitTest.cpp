// The program raises its soft limit on open descriptors to the hard one at start.
#include "platform/System.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// In a child process: a soft limit of 256 under a hard one of 2,048, then raised.
[[noreturn]] void RaiseInChild()
{
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 2048)
        std::_Exit(2);
    limit.rlim_cur = 256;
    limit.rlim_max = 2048;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::_Exit(3);
    const quint64 told = RaiseOpenFileLimit();
    getrlimit(RLIMIT_NOFILE, &limit);
    std::_Exit(limit.rlim_cur == 2048 && told == 2048 ? 0 : 1);
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RaiseInChild(), ::testing::ExitedWithCode(0), "");
}

} // namespace
