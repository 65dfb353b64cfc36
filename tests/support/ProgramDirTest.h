#pragma once
// Fixture: each test gets its own program directory, default settings and answering dialogs.
#include "config/Settings.h"
#include "platform/Dialogs.h"
#include "Printers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>

// Records every box and answers questions from a queue (No when the queue is empty).
class FakeDialogs : public IMessageBoxes, public IUrlOpener {
public:
    struct Shown {
        QString Caption, Text;
        bool Question;
        bool OptOut = false; // offered "Don't ask again"
    };
    void ShowMessage(const QString& caption, const QString& text) override;
    bool AskYesNo(const QString& caption, const QString& text) override;
    // Answers from the same queue; the box is ticked when QueueOptOut said so.
    bool AskYesNoOptOut(const QString& caption, const QString& text, bool* dontAskAgain) override;
    bool OpenUrl(const QString& url) override;

    void QueueAnswer(bool yes);
    // The next question offering "Don't ask again" comes back with it ticked.
    void QueueOptOut();
    std::vector<Shown> Boxes() const;
    QStringList Urls() const;
    int QuestionCount() const;

private:
    mutable std::mutex Lock;
    std::vector<Shown> Seen;
    std::deque<bool> Answers;
    bool TickNext = false;
    QStringList Opened;
};

class ProgramDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString Dir() const { return TempDir.path(); }
    QString PathOf(const QString& name) const;
    void WriteFile(const QString& name, const QByteArray& bytes) const;
    QByteArray ReadFile(const QString& name) const;
    bool Exists(const QString& name) const;
    // The permission bits of a file; 0 when there is none.
    static unsigned ModeOf(const QString& path);

    QTemporaryDir TempDir;
    FakeDialogs Dialogs;
};
