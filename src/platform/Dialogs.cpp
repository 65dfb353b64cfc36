#include "platform/Dialogs.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QThread>
#include <QUrl>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

class DesktopMessageBoxes : public IMessageBoxes {
public:
    void ShowMessage(const QString& caption, const QString& text) override
    {
        QMessageBox::information(nullptr, caption, text);
    }
    bool AskYesNo(const QString& caption, const QString& text) override
    {
        return QMessageBox::question(nullptr, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
};

class DesktopUrlOpener : public IUrlOpener {
public:
    bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
};

std::atomic<IMessageBoxes*> g_boxes{nullptr};
std::atomic<IUrlOpener*> g_opener{nullptr};

IMessageBoxes& Boxes()
{
    static DesktopMessageBoxes desktop;
    IMessageBoxes* b = g_boxes.load();
    return b ? *b : desktop;
}

bool OnUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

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
    auto shared = std::make_shared<Shared>();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [shared, fn = std::move(fn)] {
            {
                std::lock_guard lock(shared->Lock);
                if (shared->GivenUp)
                    return;
            }
            fn();
            std::lock_guard lock(shared->Lock);
            shared->Finished = true;
            shared->Done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(shared->Lock);
    while (!shared->Finished) {
        if (cancel && cancel->load()) {
            shared->GivenUp = true;
            return false;
        }
        shared->Done.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

void ShowMessage(const QString& caption, const QString& text, const std::atomic<bool>* cancel)
{
    RunOnUiThread([caption, text] { Boxes().ShowMessage(caption, text); }, cancel);
}

bool AskYesNo(const QString& caption, const QString& text, const std::atomic<bool>* cancel)
{
    auto answer = std::make_shared<std::atomic<bool>>(false);
    if (!RunOnUiThread([caption, text, answer] { answer->store(Boxes().AskYesNo(caption, text)); }, cancel))
        return false;
    return answer->load();
}

bool OpenUrl(const QString& url)
{
    IUrlOpener* opener = g_opener.load();
    if (opener)
        return opener->OpenUrl(url);
    static DesktopUrlOpener desktop;
    return desktop.OpenUrl(url);
}
