#include "ui/ExitSignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int HandledSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's end of the pipe; one set of handlers per process.
volatile sig_atomic_t WriteFd = -1;

void OnExitSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing else is safe to do here.
    if (WriteFd >= 0)
        (void)!write(WriteFd, &byte, 1);
    errno = saved;
}

void SetHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : HandledSignals)
        sigaction(sig, &action, nullptr);
}

} // namespace

CExitSignals::CExitSignals(std::function<void()> onSignal, QObject* parent)
    : QObject(parent)
    , OnSignal(std::move(onSignal))
{
    if (WriteFd >= 0)
        return; // another instance holds the handlers
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    ReadFd = fds[0];
    WriteFd = fds[1];
    Notifier = new QSocketNotifier(ReadFd, QSocketNotifier::Read, this);
    connect(Notifier, &QSocketNotifier::activated, this, &CExitSignals::OnReadable);
    SetHandler(OnExitSignal);
}

CExitSignals::~CExitSignals()
{
    if (!Notifier)
        return;
    SetHandler(SIG_DFL);
    const int writeFd = WriteFd;
    WriteFd = -1;
    close(writeFd);
    delete Notifier;
    close(ReadFd);
}

void CExitSignals::OnReadable()
{
    char buffer[64];
    while (read(ReadFd, buffer, sizeof buffer) > 0) {}
    if (Fired)
        return;
    Fired = true;
    if (OnSignal)
        OnSignal();
}
