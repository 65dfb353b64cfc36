/*
 * Gives each test an empty program directory and scripted dialogs. SetUp points the program's
 * global settings, directory, message boxes and URL opener at the fixture, and TearDown takes them
 * back. FakeDialogs answers from queues the test fills beforehand and records what it was asked,
 * all under one lock, so the code under test may call it from another thread.
 */
#include "ProgramDirTest.h"
#include "config/Networks.h"

#include "platform/System.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

void FakeDialogs::ShowMessage(const QString& caption, const QString& text)
{
    std::lock_guard lock(Lock);
    Seen.push_back({caption, text, false});
}

bool FakeDialogs::AskYesNo(const QString& caption, const QString& text)
{
    std::lock_guard lock(Lock);
    Seen.push_back({caption, text, true});
    // A question nobody queued an answer for is answered no.
    if (Answers.empty())
        return false;
    const bool yes = Answers.front();
    Answers.pop_front();
    return yes;
}

CertificateAnswer FakeDialogs::AskCertificate(const CertificateQuestion& question)
{
    {
        // The block ends the lock before the base version runs, so that version can call back into
        // this object's boxes. The question is recorded in either case, but a box is added to Seen
        // here only when a queued answer is used.
        std::lock_guard lock(Lock);
        CertificatesAsked.push_back(question);
        if (!CertificateAnswers.empty()) {
            Seen.push_back({question.Caption, question.Text(), true});
            const CertificateAnswer answer = CertificateAnswers.front();
            CertificateAnswers.pop_front();
            return answer;
        }
    }
    return IMessageBoxes::AskCertificate(question);
}

void FakeDialogs::QueueCertificateAnswer(CertificateAnswer answer)
{
    std::lock_guard lock(Lock);
    CertificateAnswers.push_back(answer);
}

std::vector<CertificateQuestion> FakeDialogs::Certificates() const
{
    std::lock_guard lock(Lock);
    return CertificatesAsked;
}

bool FakeDialogs::OpenUrl(const QString& url)
{
    std::lock_guard lock(Lock);
    Opened.append(url);
    return true;
}

bool FakeDialogs::AskYesNoOptOut(const QString& caption, const QString& text, bool* dontAskAgain)
{
    std::lock_guard lock(Lock);
    Seen.push_back({caption, text, true, true});
    *dontAskAgain = TickNext;
    // The tick holds for one box: after one QueueOptOut the first question reports true and the
    // second false, whatever their answers are.
    TickNext = false;
    if (Answers.empty())
        return false;
    const bool yes = Answers.front();
    Answers.pop_front();
    return yes;
}

void FakeDialogs::QueueOptOut()
{
    std::lock_guard lock(Lock);
    TickNext = true;
}

void FakeDialogs::QueueAnswer(bool yes)
{
    std::lock_guard lock(Lock);
    Answers.push_back(yes);
}

std::vector<FakeDialogs::Shown> FakeDialogs::Boxes() const
{
    std::lock_guard lock(Lock);
    return Seen;
}

QStringList FakeDialogs::Urls() const
{
    std::lock_guard lock(Lock);
    return Opened;
}

int FakeDialogs::QuestionCount() const
{
    std::lock_guard lock(Lock);
    int n = 0;
    // Plain messages are stored with Question false and do not count.
    for (const Shown& s : Seen)
        n += s.Question ? 1 : 0;
    return n;
}

void ProgramDirTest::SetUp()
{
    ASSERT_TRUE(TempDir.isValid());
    // Must come before LoadSettings, which would otherwise read from the directory set earlier.
    SetProgramDirectory(TempDir.path());
    Settings = CSettings();
    ExtraNetworks.clear();
    // A load of the empty directory forgets a file an earlier test left refused.
    LoadSettings();
    // Discards notices left over so far, so that the test starts with none.
    TakeFileNotices();
    SetMessageBoxes(&Dialogs);
    SetUrlOpener(&Dialogs);
}

void ProgramDirTest::TearDown()
{
    // The program holds bare pointers to Dialogs, a member that dies with the fixture, so they are
    // cleared first.
    SetMessageBoxes(nullptr);
    SetUrlOpener(nullptr);
    SetAtomicWriteFault(-1);
    SetProgramDirectory(QString());
    Settings = CSettings();
    ExtraNetworks.clear();
}

QString ProgramDirTest::PathOf(const QString& name) const
{
    return JoinPath(TempDir.path(), name);
}

void ProgramDirTest::WriteFile(const QString& name, const QByteArray& bytes) const
{
    QFile f(PathOf(name));
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray ProgramDirTest::ReadFile(const QString& name) const
{
    QFile f(PathOf(name));
    // A missing file and an empty one look the same here; Exists tells them apart.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool ProgramDirTest::Exists(const QString& name) const
{
    return QFileInfo::exists(PathOf(name));
}

unsigned ProgramDirTest::ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
    // file's 0100600 becomes 0600. Unlike the helpers above, this takes a full path, and 0 can
    // also mean that stat failed.
    return unsigned(st.st_mode & 07777);
}
