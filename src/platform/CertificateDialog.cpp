/*
 * Builds the whole question in the constructor and records which button ended it. The texts arrive
 * ready in the CertificateQuestion; bullets, field names and the fingerprint's line break are
 * added here. The two accept buttons store their answer before they close the dialog, and a
 * rejection from any source stores Refuse. A caller therefore runs the dialog first and reads
 * Answer() afterwards.
 */
#include "platform/CertificateDialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Plain text only: a certificate's name must never be read as markup.
QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// "AB:CD:..." in two rows of sixteen bytes, so it never needs a scroll bar.
QString FingerprintRows(const QString& fingerprint)
{
    // A byte takes three characters, two hex digits and a colon, so a row is 48. A SHA-256 text
    // has 32 * 3 - 1 = 95 characters: left(47) keeps sixteen bytes, the newline takes the place of
    // the colon after them, and mid(48) gives the other 47. A text of 48 characters or fewer stays
    // on one line.
    constexpr qsizetype Row = 16 * 3;
    return fingerprint.size() > Row ? fingerprint.left(Row - 1) + QLatin1Char('\n') + fingerprint.mid(Row)
                                    : fingerprint;
}

} // namespace

CCertificateDialog::CCertificateDialog(const CertificateQuestion& question, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(question.Caption);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PlainLabel(QString::fromLatin1(CertificateQuestion::Heading), this));
    QStringList problems;
    for (const QString& problem : question.Problems)
        problems.append(QStringLiteral("\u2022 ") + problem);
    ProblemsLabel = PlainLabel(problems.join(QLatin1Char('\n')), this);
    QFont bold = ProblemsLabel->font();
    bold.setBold(true);
    ProblemsLabel->setFont(bold);
    layout->addWidget(ProblemsLabel);

    // The names may be long: they scroll inside a box of a few lines instead of growing the dialog.
    Details = new QPlainTextEdit(this);
    Details->setReadOnly(true);
    Details->setPlainText(QStringLiteral("Subject: ") + question.Subject + QStringLiteral("\nIssuer: ")
                          + question.Issuer + QStringLiteral("\nValid from: ") + question.ValidFrom
                          + QStringLiteral("\nValid until: ") + question.ValidUntil);
    // Focus comes by click, so Tab goes from button to button without stopping in this box.
    Details->setFocusPolicy(Qt::ClickFocus);
    Details->setMaximumHeight(Details->fontMetrics().lineSpacing() * 8);
    layout->addWidget(Details);

    FingerprintLabel = PlainLabel(QStringLiteral("SHA-256 fingerprint:\n") + FingerprintRows(question.Fingerprint),
                                  this);
    FingerprintLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(FingerprintLabel);
    layout->addWidget(PlainLabel(QString::fromLatin1(CertificateQuestion::Question) + QLatin1Char(' ')
                                     + QString::fromLatin1(CertificateQuestion::Choices),
                                 this));

    auto* buttons = new QDialogButtonBox(this);
    AcceptOnceButton = buttons->addButton(QStringLiteral("Accept &once"), QDialogButtonBox::AcceptRole);
    RememberButton = buttons->addButton(QStringLiteral("Accept and &remember"), QDialogButtonBox::AcceptRole);
    RefuseButton = buttons->addButton(QStringLiteral("Re&fuse"), QDialogButtonBox::RejectRole);
    // The safe answer is what Enter and Escape give.
    for (QPushButton* b : {AcceptOnceButton, RememberButton})
        b->setAutoDefault(false);
    // With no explicit default, QDialogButtonBox would make its first AcceptRole button the
    // default when the dialog is shown.
    RefuseButton->setDefault(true);
    connect(AcceptOnceButton, &QPushButton::clicked, this, [this] {
        Chosen = CertificateAnswer::AcceptOnce;
        accept();
    });
    connect(RememberButton, &QPushButton::clicked, this, [this] {
        Chosen = CertificateAnswer::AcceptAndRemember;
        accept();
    });
    connect(RefuseButton, &QPushButton::clicked, this, [this] {
        Chosen = CertificateAnswer::Refuse;
        reject();
    });
    // Covers a rejection without a button click, such as Escape or the window's close button.
    connect(this, &QDialog::rejected, this, [this] { Chosen = CertificateAnswer::Refuse; });
    layout->addWidget(buttons);
    RefuseButton->setFocus();

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        setMaximumSize(room.size());
        // Done last, because sizeHint() must count the widgets added above. A hint 700 high on a
        // screen with 600 free gives 600.
        resize(std::min(sizeHint().width(), room.width()), std::min(sizeHint().height(), room.height()));
    }
}
