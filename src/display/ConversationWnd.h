#pragma once
// The base of every conversation window (text windows and channel windows): the view of one
// conversation of a session.
#include "config/Settings.h"
#include "core/Conversation.h"

#include <QString>
#include <QWidget>

class CConversationWnd : public QWidget, public IConversationView {
    Q_OBJECT
public:
    explicit CConversationWnd(QWidget* parent = nullptr);
    ~CConversationWnd() override;

    // Stores the level when it is higher than Activity; returns the previous Activity.
    virtual int RaiseActivity(int level);
    // The one way other code writes into a conversation; the base does nothing. Colour and
    // activity come from the kind.
    virtual void AddLine(const QString& text, LineKind kind);
    // Replaces Name, whole, and emits Renamed.
    virtual void SetName(const QString& name);
    // A message from a user, stored as AddLine stores it. In a query, or when the message names
    // ownNick or a Highlights word, it is stored as a mention: the line is marked, Activity goes
    // to 3 and, unless the window is in front of an active program, a desktop notification shows it.
    void AddTalk(const QString& line, LineKind kind, const QString& from, const QString& message,
                 const QString& ownNick);
    // The session's line for this window.
    void ShowLine(const QString& text, LineKind kind, const TalkInfo* talk) override;
    void ClearLines() override;

    QString Name;
    int Kind = KindPlain;
    int Activity = 0; // 0 none, 1 event lines, 2 talk, 3 a mention
    // The conversation this window shows; null for a window that stands alone (tests).
    CConversation* Model = nullptr;

signals:
    // Emitted after each stored line, so the server window can redraw its activity marks.
    void ActivityRaised();
    // After Name changed.
    void Renamed(const QString& oldName);
};
