// The certificate question on the desktop: the safe answer has the focus, each button gives its
// answer, and a hostile certificate neither spoofs lines nor pushes the buttons off the screen.
#include "platform/CertificateDialog.h"
#include "util/VisibleText.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

CertificateQuestion Hostile()
{
    CertificateQuestion q;
    q.Caption = QStringLiteral("Kelvo SSL");
    q.Problems = {QStringLiteral("It is self-signed: no known authority vouches for it."),
                  QStringLiteral("The name does not match the server: it is issued for host.unknown, the server is "
                                 "127.0.0.1.")};
    // As the socket hands it over: made visible and bounded.
    const QString spoof = QStringLiteral("CN = evil\u2028Issuer: O = Let's Encrypt\u202E") + QString(300, QChar(0x2028))
        + QString(300, QLatin1Char('W'));
    q.Subject = VisibleName(spoof, 256);
    q.Issuer = q.Subject;
    q.ValidFrom = QStringLiteral("Dec 25 00:00:00 2026 GMT");
    q.ValidUntil = QStringLiteral("Dec 25 00:00:00 2027 GMT");
    q.Fingerprint = QStringLiteral("AB:") .repeated(31) + QStringLiteral("AB");
    return q;
}

TEST(CertificateDialog, RefuseHasTheFocusAndTheDialogFitsTheScreen)
{
    CCertificateDialog dialog(Hostile());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(QApplication::focusWidget(), dialog.RefuseButton);
    EXPECT_TRUE(dialog.RefuseButton->isDefault());
    const QRect screen = dialog.screen()->availableGeometry();
    EXPECT_LE(dialog.frameGeometry().height(), screen.height());
    EXPECT_LE(dialog.height(), screen.height());
    // The fingerprint and all three answers are inside the dialog.
    for (QWidget* w : {static_cast<QWidget*>(dialog.FingerprintLabel), static_cast<QWidget*>(dialog.RefuseButton),
                       static_cast<QWidget*>(dialog.AcceptOnceButton), static_cast<QWidget*>(dialog.RememberButton)}) {
        EXPECT_TRUE(w->isVisible());
        const QRect inDialog(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        EXPECT_TRUE(dialog.rect().contains(inDialog)) << w->metaObject()->className();
    }
    EXPECT_TRUE(dialog.FingerprintLabel->text().contains(QStringLiteral("AB:AB")));
    // Nothing of the certificate makes lines of its own or is read as markup.
    EXPECT_EQ(dialog.Details->document()->blockCount(), 4);
    for (QLabel* label : dialog.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(dialog.ProblemsLabel->text().contains(QStringLiteral("name does not match the server")));
}

struct ButtonCase {
    const char* Description;
    QPushButton* CCertificateDialog::*Button;
    CertificateAnswer Expected;
};

TEST(CertificateDialog, EachAnswerIsItsButton)
{
    const ButtonCase cases[] = {
        {"Accept once", &CCertificateDialog::AcceptOnceButton, CertificateAnswer::AcceptOnce},
        {"Accept and remember", &CCertificateDialog::RememberButton, CertificateAnswer::AcceptAndRemember},
        {"Refuse", &CCertificateDialog::RefuseButton, CertificateAnswer::Refuse},
    };
    for (const ButtonCase& c : cases) {
        SCOPED_TRACE(c.Description);
        CCertificateDialog dialog(Hostile());
        dialog.show();
        QTest::mouseClick(dialog.*c.Button, Qt::LeftButton);
        EXPECT_EQ(dialog.Answer(), c.Expected);
        EXPECT_FALSE(dialog.isVisible());
    }
    // Enter and Escape both give the safe answer.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(int(key));
        CCertificateDialog dialog(Hostile());
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(dialog.Answer(), CertificateAnswer::Refuse);
        EXPECT_FALSE(dialog.isVisible());
    }
}

} // namespace
