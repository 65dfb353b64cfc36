/*
 * Runs the line the user types into: it executes text on the visible server window, recalls
 * earlier lines, completes names and handles the clipboard. Keys are filtered in stages: event
 * takes Tab first, then keyPressEvent offers the key to the conversation view, then to history and
 * Enter, and leaves the rest to QLineEdit. The target server is asked for through VisibleServer at
 * each use, since it can change or be absent. HistoryPos ties Enter, Up and Down together: equal
 * to the history's count, it means a fresh line.
 */
#include "ui/InputEdit.h"

#include "ui/ServerWnd.h"
#include "display/ConversationWnd.h"
#include "display/Log.h"
#include "display/PressHold.h"
#include "display/TextWnd.h"
#include "ui/ChannelWnd.h"
#include "config/Resources.h"
#include "util/Tokenizer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

namespace {
// True when the first word.size() characters of name equal word, ignoring case.
bool StartsWithWord(const QString& name, const QString& word)
{
    // The size check comes first because left() would return a shorter name whole.
    return name.size() >= word.size() && name.left(word.size()).compare(word, Qt::CaseInsensitive) == 0;
}
} // namespace

CInputEdit::CInputEdit(QWidget* parent)
    : QLineEdit(parent)
    , Hold(new CPressHold(this, [this](const QPoint& point) { ShowEditMenu(point); }))
{
}

CInputEdit::~CInputEdit() = default;

bool CInputEdit::OnCommand(int id)
{
    switch (id) {
    case cmd::Cut:
        OnCut();
        return true;
    case cmd::Copy:
        OnCopy();
        return true;
    case cmd::Paste:
        OnPaste();
        return true;
    default:
        return false;
    }
}

// The literal flag is 1 for Ctrl+Enter and 0 for plain Enter and pasted lines. Without a server
// the text goes nowhere.
void CInputEdit::Execute(CServerWnd* server, const QString& text, int literal)
{
    if (server)
        server->ExecuteInput(text, literal);
}

void CInputEdit::AddToHistory(const QString& text)
{
    // Empty lines and repeats of the newest entry would only push real lines out.
    const int count = History.GetCount();
    if (text.isEmpty() || (count > 0 && *History.GetAt(count - 1) == text)) {
        // Even when nothing is stored the position returns to the end, so the next Up shows the
        // newest entry.
        HistoryPos = count;
        return;
    }
    // The oldest entry leaves before the new one is added, which keeps the count within
    // HistoryLimit.
    if (History.GetCount() > HistoryLimit - 1)
        History.RemoveAt(0);
    History.Add(new QString(text));
    HistoryPos = History.GetCount();
}

// Without a selection both ends are the caret, so callers can replace start to end and get a plain
// insertion.
void CInputEdit::Selection(int* start, int* end) const
{
    if (hasSelectedText()) {
        *start = selectionStart();
        *end = selectionEnd();
    } else {
        *start = *end = cursorPosition();
    }
}

void CInputEdit::OnEnter(bool control)
{
    // A line of blanks is neither executed nor stored, but it is still cleared.
    const QString line = text().trimmed();
    if (!line.isEmpty()) {
        Execute(VisibleServer ? VisibleServer() : nullptr, line, control ? 1 : 0);
        AddToHistory(line);
    }
    clear();
}

void CInputEdit::OnUp()
{
    if (History.GetCount() == 0)
        return;
    // With three entries and a fresh line the position is 3; Up shows entry 2, then 1, then 0, and
    // stays there.
    HistoryPos = std::max(0, HistoryPos - 1);
    setText(*History.GetAt(HistoryPos));
}

void CInputEdit::OnDown()
{
    if (History.GetCount() == 0)
        return;
    if (HistoryPos >= History.GetCount()) {
        // A fresh line is kept as a draft: stored, not sent.
        AddToHistory(text().trimmed());
        clear();
        return;
    }
    // Stepping past the newest entry leaves its text in the line. The next Down takes the
    // fresh-line branch, where the repeat is not stored again and the line is cleared.
    ++HistoryPos;
    if (HistoryPos < History.GetCount())
        setText(*History.GetAt(HistoryPos));
}

// Completes the word that ends at the caret, or at the start of a selection. The text is split
// into a prefix up to the last space, the word, and what follows; only the word is looked up, and
// the first match wins.
void CInputEdit::OnTab()
{
    int start = 0, end = 0;
    Selection(&start, &end);
    const QString full = text();
    const QString before = full.left(start);
    const int space = before.lastIndexOf(QLatin1Char(' '));
    QString word = space >= 0 ? before.mid(space + 1).trimmed() : before;
    const QString prefix = space >= 0 ? before.left(space + 1) : QString();

    CServerWnd* server = VisibleServer ? VisibleServer() : nullptr;
    CConversationWnd* visible = server ? server->VisibleWindow() : nullptr;
    int skip = 0; // characters after the completion the caret passes over
    if (!word.isEmpty() && visible) {
        if (server->Session.ChanTypes.contains(word.at(0))) {
            if (word.size() == 1) {
                // A channel prefix character on its own stands for the visible window's name.
                word = visible->Name;
            } else {
                for (int i = 0; i < server->Windows.GetCount(); ++i)
                    if (StartsWithWord(server->Windows.GetAt(i)->Name, word)) {
                        word = server->Windows.GetAt(i)->Name;
                        break;
                    }
            }
        } else if (visible->Kind == KindChannel) {
            if (auto* window = qobject_cast<CChannelWnd*>(visible)) {
                // Nicks are completed only in a channel window, from that channel's own members.
                const CChannel& channel = window->State();
                for (const NickEntry* member : channel.Members())
                    if (StartsWithWord(member->Name, word)) {
                        word = member->Name;
                        // At the start of the line the nick is the one spoken to.
                        if (prefix.isEmpty() && !full.mid(end).startsWith(QLatin1Char(':'))) {
                            // A space already after the caret is the one that follows ':'.
                            const bool spaced = full.mid(end).startsWith(QLatin1Char(' '));
                            word += spaced ? QStringLiteral(":") : QStringLiteral(": ");
                            skip = spaced ? 1 : 0;
                        }
                        break;
                    }
            }
        }
    }
    setText(prefix + word + full.mid(end));
    // The skip steps over a space that was already there. For "al" before " hi" with member Alice,
    // the text becomes "Alice: hi" and the caret lands at 6 + 1 = 7, just after the space.
    setCursorPosition(int(prefix.size() + word.size()) + skip);
}

void CInputEdit::OnCopy()
{
    int start = 0, end = 0;
    Selection(&start, &end);
    QApplication::clipboard()->setText(text().mid(start, end - start));
}

void CInputEdit::OnCut()
{
    int start = 0, end = 0;
    Selection(&start, &end);
    OnCopy();
    const QString full = text();
    setText(full.left(start) + full.mid(end));
    // setText moves the caret to the end, so it is put back where the text was removed.
    setCursorPosition(start);
}

void CInputEdit::OnPaste()
{
    const QString pasted = QApplication::clipboard()->text().trimmed();
    if (pasted.isEmpty())
        return;
    int start = 0, end = 0;
    Selection(&start, &end);
    const QString full = text();
    // The text around the caret belongs to the paste: with "ab" before it and "cd" after, pasting
    // lines "1" and "2" gives "ab1" and "2cd".
    const QString combined = full.left(start) + pasted + full.mid(end);
    if (!pasted.contains(QLatin1Char('\n'))) {
        setText(combined);
        // A single pasted line is only inserted, and left selected so that it can be replaced or
        // removed at once.
        setSelection(start, int(pasted.size()));
        return;
    }
    // Each line goes to whichever server window is visible when its turn comes.
    QPointer<CInputEdit> self(this);
    // The log entries of the whole paste go out in one write per file when it is done.
    const CLogBatch logBatch;
    QStringList lines;
    for (const QString& raw : CTokenizer(combined).Tokens(QLatin1Char('\n')))
        if (const QString line = raw.trimmed(); !line.isEmpty())
            lines.append(line);
    // More than can wait to go out is asked about before anything is sent; the window then
    // shows what went, and Status how many did not.
    const QPointer<CServerWnd> first = VisibleServer ? VisibleServer() : nullptr;
    const int send = first ? first->PasteLinesToSend(lines) : int(lines.size());
    // When no line is to be sent, the edit line keeps its text as it was before the paste.
    if (send == 0)
        return;
    // Counted before the first line goes out, so that ReportUnsent receives the earlier backlog
    // together with the number of lines held back.
    const qint64 unsent = first ? first->Session.UnsentLines() : 0;
    for (int i = 0; i < send; ++i) {
        Execute(VisibleServer ? VisibleServer() : nullptr, lines[i], 0);
        // Executing a line may destroy this widget, so no member may be touched until the guard
        // has been checked.
        if (!self)
            return;
    }
    clear();
    if (first)
        first->Session.ReportUnsent(unsent, lines.size() - send);
}

// The menu has no parent, so the caller must see to its deletion.
QMenu* CInputEdit::BuildEditMenu()
{
    auto* menu = new QMenu;
    const struct {
        int Id;
        const char* Text;
    } items[] = {{cmd::Cut, "&Cut"}, {cmd::Copy, "C&opy"}, {cmd::Paste, "&Paste"}};
    // The menu can outlive the line, so its actions reach it through a guarded pointer.
    QPointer<CInputEdit> self(this);
    for (const auto& item : items) {
        QAction* action = menu->addAction(QString::fromLatin1(item.Text));
        action->setData(item.Id);
        const int id = item.Id;
        connect(action, &QAction::triggered, menu, [self, id] {
            if (self)
                self->OnCommand(id);
        });
    }
    return menu;
}

void CInputEdit::ShowEditMenu(const QPoint& localPos)
{
    QMenu* menu = BuildEditMenu();
    // popup returns at once, so the menu can't be deleted here; it deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(localPos));
}

bool CInputEdit::event(QEvent* event)
{
    // Tab completes; it never moves the focus away from the line.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Qt turns Tab into a focus change before keyPressEvent would see it, so it has to be
        // caught here. With Ctrl or Alt held it is passed on.
        if (key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            OnTab();
            return true;
        }
        // Shift+Tab arrives as Backtab and is swallowed, which keeps the focus here too.
        if (key->key() == Qt::Key_Backtab)
            return true;
    }
    return QLineEdit::event(event);
}

CTextWnd* CInputEdit::VisibleConversation() const
{
    CServerWnd* server = VisibleServer ? VisibleServer() : nullptr;
    if (!server || server->VisibleIndex < 0 || server->VisibleIndex >= server->Windows.GetCount())
        return nullptr;
    return TextViewOf(server->Windows.GetAt(server->VisibleIndex));
}

// Returns true when the key is used up. Home and End need Ctrl to move the conversation; alone
// they still move the caret within the line.
bool CInputEdit::PageConversation(QKeyEvent* event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    const int key = event->key();
    const bool paging = key == Qt::Key_PageUp || key == Qt::Key_PageDown
        || (control && (key == Qt::Key_Home || key == Qt::Key_End));
    // Ctrl+C copies the conversation's selection when the line has none of its own.
    const bool copy = event->matches(QKeySequence::Copy) && !hasSelectedText();
    if (!paging && !copy)
        return false;
    CTextWnd* view = VisibleConversation();
    // Without a conversation the paging keys are still swallowed, while a copy falls through to
    // the line.
    if (!view)
        return paging;
    if (copy) {
        if (!view->HasSelection())
            return false;
        view->OnCommand(textcmd::Copy);
    } else if (key == Qt::Key_PageUp) {
        view->PageUp();
    } else if (key == Qt::Key_PageDown) {
        view->PageDown();
    } else {
        view->Scroll(key == Qt::Key_Home ? SB_TOP : SB_BOTTOM);
    }
    return true;
}

void CInputEdit::keyPressEvent(QKeyEvent* event)
{
    // Paging keys move the visible conversation; the line keeps the keyboard.
    if (PageConversation(event)) {
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Ctrl held with Enter becomes the literal flag.
        OnEnter(event->modifiers() & Qt::ControlModifier);
        event->accept();
        return;
    case Qt::Key_Up:
        OnUp();
        event->accept();
        return;
    case Qt::Key_Down:
        OnDown();
        event->accept();
        return;
    default:
        break;
    }
    // Escape belongs to the line; it never reaches the frame.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Several lines from the clipboard run each, as the popup's Paste does.
    if (event->matches(QKeySequence::Paste)
        && QApplication::clipboard()->text().trimmed().contains(QLatin1Char('\n'))) {
        OnPaste();
        event->accept();
        return;
    }
    // A single-line paste by keyboard ends up here, so QLineEdit inserts it itself and, unlike
    // OnPaste, doesn't leave it selected.
    QLineEdit::keyPressEvent(event);
}

void CInputEdit::mousePressEvent(QMouseEvent* event)
{
    // Only the left button starts a hold, which opens the edit menu. QLineEdit still gets each
    // mouse event, so placing the caret and selecting work as usual.
    if (event->button() == Qt::LeftButton)
        Hold->Press(event->position().toPoint());
    QLineEdit::mousePressEvent(event);
}

void CInputEdit::mouseMoveEvent(QMouseEvent* event)
{
    Hold->Move(event->position().toPoint());
    QLineEdit::mouseMoveEvent(event);
}

void CInputEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go ends the wait, so a short click opens no menu.
    Hold->Cancel();
    QLineEdit::mouseReleaseEvent(event);
}

void CInputEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // Takes the place of QLineEdit's standard menu, so a right click and a held press offer the
    // same items.
    ShowEditMenu(event->pos());
    event->accept();
}
