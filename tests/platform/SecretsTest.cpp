// Secrets in memory: no core file holds them, and used ones are wiped.
#include "core/Sasl.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(Secrets, TheProcessWritesNoCoreFile)
{
    // In a child: the limit is the process's own and stays so for the test run.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit before{};
        getrlimit(RLIMIT_CORE, &before);
        const bool ok = DisableCoreDumps();
        rlimit after{};
        getrlimit(RLIMIT_CORE, &after);
        _exit(ok && after.rlim_cur == 0 && after.rlim_max == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Secrets, AWipeEmptiesItsArrayAndLeavesOtherCopiesWhole)
{
    QByteArray secret("hunter2");
    const QByteArray shared = secret;
    WipeBytes(secret);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(shared, QByteArray("hunter2")) << "a copy that shared the bytes is not cut";
    QByteArray alone(64, 'x');
    WipeBytes(alone);
    EXPECT_TRUE(alone.isEmpty());
}

} // namespace
