/*
 * Searches a conversation's text from a bar that is a child of its view. Typing, the case box, the
 * arrow buttons and the keys caught in the edit lead to Search, which has the view do the finding
 * and puts the outcome in a label that Status reads back. The bar holds no match position, and it
 * closes through the view.
 */
#include "display/FindBar.h"

#include "display/TextWnd.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

CFindBar::CFindBar(CTextWnd* view)
    : QWidget(view)
    , View(view)
{
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(4);
    Edit = new QLineEdit(this);
    Edit->setPlaceholderText(QStringLiteral("Find in the conversation"));
    Edit->setClearButtonEnabled(true);
    // The filter sees keys before the edit does, so Enter, Escape and paging work while the focus
    // stays in the query.
    Edit->installEventFilter(this);
    const auto button = [this](const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        // A click leaves the focus in the query, so typing can go on.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    Next = button(QStringLiteral("\u25B2"), QStringLiteral("Next (older) match: Enter"));
    Previous = button(QStringLiteral("\u25BC"), QStringLiteral("Previous (newer) match: Shift+Enter"));
    Case = new QCheckBox(QStringLiteral("Match case"), this);
    Case->setFocusPolicy(Qt::NoFocus);
    Found = new QLabel(this);
    Close = button(QStringLiteral("\u2715"), QStringLiteral("Close: Escape"));
    row->addWidget(Edit, 1);
    row->addWidget(Next);
    row->addWidget(Previous);
    row->addWidget(Case);
    row->addWidget(Found);
    row->addWidget(Close);

    // Passing false for again lets the current match stay while the text grows, as from "ab" to
    // "abc", instead of jumping to an older one with each letter.
    connect(Edit, &QLineEdit::textChanged, this, [this] { Search(true, false); });
    connect(Case, &QCheckBox::toggled, this, [this] { Search(true, false); });
    connect(Next, &QToolButton::clicked, this, &CFindBar::FindNext);
    connect(Previous, &QToolButton::clicked, this, &CFindBar::FindPrevious);
    connect(Close, &QToolButton::clicked, this, [this] { View->CloseFind(); });
    hide();
}

QString CFindBar::Status() const
{
    return Found->text();
}

void CFindBar::FindNext()
{
    Search(true, true);
}

void CFindBar::FindPrevious()
{
    Search(false, true);
}

void CFindBar::Search(bool older, bool again)
{
    const QString text = Edit->text();
    const bool found = View->Find(text, older, Case->isChecked(), again);
    // An empty query finds nothing but is not reported as a miss.
    Found->setText(found || text.isEmpty() ? QString() : QStringLiteral("No match"));
}

bool CFindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != Edit || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F3:
        // Shift turns the direction round: plain Enter searches older lines, Shift+Enter newer
        // ones. Returning true keeps the key from the edit.
        Search(!shift, true);
        return true;
    case Qt::Key_Escape:
        View->CloseFind();
        return true;
    case Qt::Key_PageUp:
        View->PageUp();
        return true;
    case Qt::Key_PageDown:
        View->PageDown();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}
