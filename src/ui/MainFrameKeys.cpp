// The keys that move between windows, as other desktop clients have them. They are the
// frame's shortcuts, so they act before the input line sees the key and type nothing.
#include "ui/MainFrame.h"

#include "config/Resources.h"
#include "ui/ServerWnd.h"

#include <QAction>
#include <QKeySequence>
#include <QPointer>

// Called at the end of BuildMenuBar. Builds the shortcuts from the table below and sends each
// through OnCommand, whose default case passes these identifiers on to OnWindowCommand.
void CMainFrame::BuildWindowKeys()
{
    struct Key {
        const char* Sequence;
        int Id;
    };
    static const Key keys[] = {
        {"Alt+1", cmd::SelectWindowFirst + 0},   {"Alt+2", cmd::SelectWindowFirst + 1},
        {"Alt+3", cmd::SelectWindowFirst + 2},   {"Alt+4", cmd::SelectWindowFirst + 3},
        {"Alt+5", cmd::SelectWindowFirst + 4},   {"Alt+6", cmd::SelectWindowFirst + 5},
        {"Alt+7", cmd::SelectWindowFirst + 6},   {"Alt+8", cmd::SelectWindowFirst + 7},
        {"Alt+9", cmd::SelectWindowFirst + 8},   {"Alt+0", cmd::SelectWindowFirst + 9},
        {"Ctrl+PgUp", cmd::PreviousWindow},      {"Ctrl+PgDown", cmd::NextWindow},
        {"Ctrl+Shift+Tab", cmd::PreviousWindow}, {"Ctrl+Tab", cmd::NextWindow},
        {"Alt+A", cmd::NextActiveWindow},        {"Ctrl+W", cmd::CloseWindow},
    };
    // One action per command, holding each of its keys.
    QMap<int, QList<QKeySequence>> byId;
    // Keys are grouped first because Actions holds one action per identifier: PreviousWindow gets
    // a single action with both Ctrl+PgUp and Ctrl+Shift+Tab, where a second insert would replace
    // the first.
    for (const Key& key : keys)
        byId[key.Id].append(QKeySequence(QString::fromLatin1(key.Sequence)));
    QPointer<CMainFrame> self(this);
    for (auto it = byId.cbegin(); it != byId.cend(); ++it) {
        auto* action = new QAction(this);
        const int id = it.key();
        action->setData(id);
        action->setShortcuts(it.value());
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, [self, id] {
            if (self)
                self->OnCommand(id);
        });
        // These actions sit in no menu, and a shortcut works only once its action belongs to a
        // widget.
        addAction(action);
        Actions.insert(id, action);
    }
}

bool CMainFrame::OnWindowCommand(int id)
{
    // The last else below closes the window, so an identifier added here needs a branch of its
    // own.
    const bool known = id == cmd::NextChan || id == cmd::PreviousWindow || id == cmd::NextWindow
        || id == cmd::NextActiveWindow || id == cmd::CloseWindow
        || (id >= cmd::SelectWindowFirst && id < cmd::SelectWindowFirst + 10);
    if (!known)
        return false;
    CServerWnd* server = GetVisibleServer();
    // Still true: the command is known, there is just no server window to act on.
    if (!server)
        return true;
    // The offset counts from 0: Alt+1 selects index 0, Alt+9 index 8 and Alt+0 index 9.
    if (id >= cmd::SelectWindowFirst && id < cmd::SelectWindowFirst + 10)
        server->SelectBarWindow(id - cmd::SelectWindowFirst);
    else if (id == cmd::PreviousWindow)
        server->SelectNeighbour(-1);
    else if (id == cmd::NextWindow || id == cmd::NextChan)
        server->SelectNeighbour(+1);
    else if (id == cmd::NextActiveWindow)
        server->SelectNextActive();
    else
        server->OnCloseCommand();
    return true;
}
