#pragma once
// Message boxes, questions and web addresses go through these seams so that tests can answer them.
// Only the seams live here (no Qt Gui): the desktop's boxes are in platform/DesktopDialogs.
#include <QString>
#include <atomic>
#include <functional>

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    virtual void ShowMessage(const QString& caption, const QString& text) = 0;
    // True for Yes.
    virtual bool AskYesNo(const QString& caption, const QString& text) = 0;
    // A question that offers "Don't ask again"; *dontAskAgain says whether it was ticked.
    // Without a box of its own it is asked as a plain question, never ticked.
    virtual bool AskYesNoOptOut(const QString& caption, const QString& text, bool* dontAskAgain)
    {
        *dontAskAgain = false;
        return AskYesNo(caption, text);
    }
};

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    virtual bool OpenUrl(const QString& url) = 0;
};

// The implementation used while no replacement is installed: the program installs the desktop's
// at start (InstallDesktopDialogs). Without one nothing waits for a person: a message is written
// to stderr, a question answers No (so an unknown certificate is refused) and an address does not
// open. Not owned; null goes back to that.
void SetDefaultDialogs(IMessageBoxes* boxes, IUrlOpener* opener);

// Installs a replacement (tests); null restores the default above. Not owned.
void SetMessageBoxes(IMessageBoxes* boxes);
void SetUrlOpener(IUrlOpener* opener);

// Both may be called from any thread: off the UI thread the box is shown on the UI thread while
// the caller waits. A wait ends early (as No) once *cancel becomes true. With neither a
// replacement nor a default installed they answer at once on the calling thread.
void ShowMessage(const QString& caption, const QString& text, const std::atomic<bool>* cancel = nullptr);
bool AskYesNo(const QString& caption, const QString& text, const std::atomic<bool>* cancel = nullptr);
bool OpenUrl(const QString& url);
// UI thread: the question with "Don't ask again" (IMessageBoxes::AskYesNoOptOut).
bool AskYesNoOptOut(const QString& caption, const QString& text, bool* dontAskAgain);

// Runs fn on the UI thread and waits for it; on the UI thread it runs at once. Returns false
// when the wait was given up because *cancel became true; fn then never runs if it has not started.
bool RunOnUiThread(std::function<void()> fn, const std::atomic<bool>* cancel = nullptr);
