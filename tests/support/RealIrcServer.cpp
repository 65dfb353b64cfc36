/*
 * Picks the real IRC server a live test runs against, and does the process handling the server
 * classes share. Spawn starts the child, WaitUntilReady polls it until the caller's check
 * succeeds, and Stop ends it. The pid is the state they share: WaitUntilReady and Stop take it by
 * reference and set it to -1 once the child is reaped, so a second Stop does nothing.
 */
#include "RealIrcServer.h"

#include "InspircdServer.h"
#include "NgircdServer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

std::unique_ptr<RealIrcServer> StartRealIrcServer(IrcProduct product, QString* cannotRun)
{
    if (product == IrcProduct::Inspircd) {
        const QString why = InspircdServer::CannotRun();
        if (!why.isEmpty()) {
            if (cannotRun)
                *cannotRun = why;
            return nullptr;
        }
        InspircdServer::Options options;
        options.Ipv6 = true;
        return std::make_unique<InspircdServer>(options);
    }
    NgircdServer::Options options;
    options.Ipv6 = true;
    return std::make_unique<NgircdServer>(options);
}

namespace serverprocess {

pid_t Spawn(const char* path, char* const argv[], const QByteArray& outPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // File actions run in the order they were added, so 1 is already the output file when 2 is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool WaitUntilReady(pid_t& pid, int tries, const std::function<Readiness()>& ready)
{
    for (int i = 0; i < tries; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1; // it gave up, most likely on a port taken meanwhile
            return false;
        }
        const Readiness state = ready();
        if (state == Readiness::Failed)
            break;
        if (state == Readiness::Ready)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop(pid);
    return false;
}

void Stop(pid_t& pid)
{
    // To kill, 0 means the caller's own process group and -1 nearly every process it may signal,
    // so neither may get that far.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    // SIGKILL can't be caught, so this wait may block; it also reaps the child, leaving no zombie.
    waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace serverprocess
