/*
 * Implements the two dialog interfaces with Qt's own boxes and URL handler, and registers them as
 * the defaults.
 */
#include "platform/DesktopDialogs.h"

#include "platform/Dialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace {

class DesktopMessageBoxes : public IMessageBoxes {
public:
    void ShowMessage(const QString& caption, const QString& text) override
    {
        QMessageBox::information(nullptr, caption, text);
    }
    bool AskYesNo(const QString& caption, const QString& text) override
    {
        // Closing the box without choosing Yes counts as No.
        return QMessageBox::question(nullptr, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    bool AskYesNoOptOut(const QString& caption, const QString& text, bool* dontAskAgain) override
    {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No);
        // Enter then gives No unless the user moves to Yes.
        box.setDefaultButton(QMessageBox::No);
        auto* check = new QCheckBox(QStringLiteral("&Don't ask again"), &box);
        box.setCheckBox(check);
        // The tick is read after exec() and whatever the answer was, so it can come with a No. The
        // box owns the checkbox, so it must be read before the box goes out of scope.
        const bool yes = box.exec() == QMessageBox::Yes;
        *dontAskAgain = check->isChecked();
        return yes;
    }
};

class DesktopUrlOpener : public IUrlOpener {
public:
    bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
};

} // namespace

void InstallDesktopDialogs()
{
    // Static because SetDefaultDialogs keeps bare pointers, which must stay valid after this
    // function returns.
    static DesktopMessageBoxes boxes;
    static DesktopUrlOpener opener;
    SetDefaultDialogs(&boxes, &opener);
}
