#pragma once
// The input line: entered lines go to the visible server window's ExecuteInput; a short history
// for Up and Down, Tab completion of channel names and nicks, and a Cut/Copy/Paste popup.
#include "util/PointerList.h"

#include <QLineEdit>
#include <QPoint>
#include <QString>
#include <functional>

class CPressHold;
class CServerWnd;
class CTextWnd;
class QMenu;

class CInputEdit : public QLineEdit {
    Q_OBJECT
public:
    // History holds at most this many entries.
    static constexpr int HistoryLimit = 21;

    explicit CInputEdit(QWidget* parent = nullptr);
    ~CInputEdit() override;

    // The server window that is visible at this moment (asked each time); may return null.
    std::function<CServerWnd*()> VisibleServer;

    // Commands of the popup (Cut, Copy, Paste) by identifier; false for others.
    bool OnCommand(int id);

    // The key handlers, also reachable without key events.
    void OnEnter(bool control);
    void OnUp();
    void OnDown();
    void OnTab();
    void OnCut();
    void OnCopy();
    void OnPaste();

    // The Cut/Copy/Paste popup. Caller owns it.
    QMenu* BuildEditMenu();

    CPointerList<QString> History; // oldest first
    int HistoryPos = 0;

protected:
    // Where each line goes; the one place lines leave the input line.
    virtual void Execute(CServerWnd* server, const QString& text, int literal);

    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void AddToHistory(const QString& text);
    // The text view of the visible server window's visible conversation; may be null.
    CTextWnd* VisibleConversation() const;
    // PageUp/PageDown, Ctrl+Home/Ctrl+End and Ctrl+C for the conversation; true when handled.
    bool PageConversation(QKeyEvent* event);
    // Start and end of the selection, or the caret twice when nothing is selected.
    void Selection(int* start, int* end) const;
    void ShowEditMenu(const QPoint& localPos);

    CPressHold* Hold; // a child: it opens the popup of a held press
};
