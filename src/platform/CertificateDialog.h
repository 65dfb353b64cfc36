#pragma once
// The certificate question as the desktop shows it: what is wrong in words, the certificate's
// names as plain text in a box that scrolls, the fingerprint always in view, and three answers
// of which Refuse has the keyboard focus. Never taller than the screen.
#include "platform/Dialogs.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class CCertificateDialog : public QDialog {
public:
    explicit CCertificateDialog(const CertificateQuestion& question, QWidget* parent = nullptr);

    CertificateAnswer Answer() const { return Chosen; }

    QPushButton* AcceptOnceButton = nullptr;
    QPushButton* RememberButton = nullptr;
    QPushButton* RefuseButton = nullptr;
    QLabel* ProblemsLabel = nullptr;
    QLabel* FingerprintLabel = nullptr;
    QPlainTextEdit* Details = nullptr;

private:
    CertificateAnswer Chosen = CertificateAnswer::Refuse;
};
