/*
 * Routes messages, questions and addresses to an installed implementation, or to stderr when there
 * is none. Each kind has two atomic pointers, a replacement and a default, and the replacement
 * wins. ShowMessage and AskYesNo move to the UI thread through RunOnUiThread; AskYesNoOptOut and
 * OpenUrl call the implementation on the caller's thread.
 */
#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace {

std::atomic<IMessageBoxes*> g_boxes{nullptr};
std::atomic<IUrlOpener*> g_opener{nullptr};
std::atomic<IMessageBoxes*> g_defaultBoxes{nullptr};
std::atomic<IUrlOpener*> g_defaultOpener{nullptr};

// The replacement, else the default; null when there is neither (no desktop to ask).
IMessageBoxes* InstalledBoxes()
{
    IMessageBoxes* b = g_boxes.load();
    return b ? b : g_defaultBoxes.load();
}

IUrlOpener* InstalledOpener()
{
    IUrlOpener* o = g_opener.load();
    return o ? o : g_defaultOpener.load();
}

// With nobody to show a box to, its text still reaches whoever reads the program's output.
void WriteUnshown(const QString& caption, const QString& text, const char* outcome)
{
    static std::mutex lock;
    QByteArray line = caption.toUtf8() + ": " + text.toUtf8();
    if (outcome)
        line += QByteArray(" (") + outcome + ')';
    line += '\n';
    // The line is complete before the lock is taken and is written in one call, so lines from
    // several threads do not mix.
    std::lock_guard guard(lock);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void ShowOn(IMessageBoxes* boxes, const QString& caption, const QString& text)
{
    if (boxes)
        boxes->ShowMessage(caption, text);
    else
        WriteUnshown(caption, text, nullptr);
}

bool AskOn(IMessageBoxes* boxes, const QString& caption, const QString& text)
{
    if (boxes)
        return boxes->AskYesNo(caption, text);
    WriteUnshown(caption, text, "answered No: there is no desktop to ask");
    return false;
}

bool OnUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no other thread to hop to, so the caller counts as
    // the UI thread and runs the job itself.
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

void SetDefaultDialogs(IMessageBoxes* boxes, IUrlOpener* opener)
{
    g_defaultBoxes.store(boxes);
    g_defaultOpener.store(opener);
}

void SetMessageBoxes(IMessageBoxes* boxes)
{
    g_boxes.store(boxes);
}
void SetUrlOpener(IUrlOpener* opener)
{
    g_opener.store(opener);
}

bool RunOnUiThread(std::function<void()> fn, const std::atomic<bool>* cancel)
{
    // Queueing here would deadlock: the UI thread would wait for a job that only its own event
    // loop can run. The cancel flag is not looked at on this path.
    if (OnUiThread()) {
        fn();
        return true;
    }
    struct Shared {
        std::mutex Lock;
        std::condition_variable Done;
        bool Finished = false;
        bool GivenUp = false; // the caller stopped waiting: the job must not run late
    };
    // Shared ownership, because a caller that gives up returns while the queued job may still use
    // this state.
    auto shared = std::make_shared<Shared>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, fn = std::move(fn)] {
            {
                std::lock_guard lock(shared->Lock);
                if (shared->GivenUp)
                    return;
            }
            // Runs without the lock, so the waiting caller can still notice a cancel while a box
            // is open. After such a cancel fn keeps running, so it must not refer to the caller's
            // local variables.
            fn();
            std::lock_guard lock(shared->Lock);
            shared->Finished = true;
            shared->Done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->Lock);
    while (!shared->Finished) {
        if (cancel && cancel->load()) {
            // Set under the lock that the job takes before it starts, so a job that has not passed
            // that check will not run.
            shared->GivenUp = true;
            return false;
        }
        // Setting *cancel notifies nobody, so the wait wakes every 20 ms to look at it.
        shared->Done.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void ShowMessage(const QString& caption, const QString& text, const std::atomic<bool>* cancel)
{
    // Nothing to show it on: no hop to a UI thread that may never turn its event loop.
    if (!InstalledBoxes()) {
        ShowOn(nullptr, caption, text);
        return;
    }
    // The boxes are looked up again on the UI thread, since they may have been changed while the
    // job was queued; ShowOn copes with null.
    RunOnUiThread([caption, text] { ShowOn(InstalledBoxes(), caption, text); }, cancel);
}

bool AskYesNo(const QString& caption, const QString& text, const std::atomic<bool>* cancel)
{
    if (!InstalledBoxes())
        return AskOn(nullptr, caption, text);
    // Shared with the job, which may store its answer after a cancelled caller has left.
    auto answer = std::make_shared<std::atomic<bool>>(false);
    if (!RunOnUiThread([caption, text, answer] { answer->store(AskOn(InstalledBoxes(), caption, text)); }, cancel))
        return false;
    return answer->load();
}

bool AskYesNoOptOut(const QString& caption, const QString& text, bool* dontAskAgain)
{
    *dontAskAgain = false;
    if (IMessageBoxes* boxes = InstalledBoxes())
        return boxes->AskYesNoOptOut(caption, text, dontAskAgain);
    return AskOn(nullptr, caption, text);
}

bool OpenUrl(const QString& url)
{
    if (IUrlOpener* opener = InstalledOpener())
        return opener->OpenUrl(url);
    WriteUnshown(QStringLiteral("Not opened"), url, "there is no desktop to open it");
    return false;
}
