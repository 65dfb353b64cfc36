#include "platform/DesktopDialogs.h"

#include "platform/CertificateDialog.h"
#include "platform/Dialogs.h"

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
        return QMessageBox::question(nullptr, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    CertificateAnswer AskCertificate(const CertificateQuestion& question) override
    {
        CCertificateDialog dialog(question);
        dialog.exec();
        return dialog.Answer();
    }
};

class DesktopUrlOpener : public IUrlOpener {
public:
    bool OpenUrl(const QString& url) override { return QDesktopServices::openUrl(QUrl(url)); }
};

} // namespace

void InstallDesktopDialogs()
{
    static DesktopMessageBoxes boxes;
    static DesktopUrlOpener opener;
    SetDefaultDialogs(&boxes, &opener);
}
