#pragma once
// The base of every conversation window (text windows and channel windows).
#include "config/Settings.h"

#include <QString>
#include <QWidget>

enum WindowKind { KindPlain = 0, KindChannel = 1, KindQuery = 2 };

class CServerWnd;

class CConversationWnd : public QWidget {
    Q_OBJECT
public:
    explicit CConversationWnd(CServerWnd* owner, QWidget* parent = nullptr);
    ~CConversationWnd() override;

    // Stores the level when it is higher than Activity; returns the previous Activity.
    virtual int RaiseActivity(int level);
    // The one way other code writes into a conversation; the base does nothing.
    virtual void AddLine(const QString& text, ColorRef color);
    // Replaces Name, whole, and emits Renamed.
    virtual void SetName(const QString& name);
    // A message from a user, stored as AddLine stores it. In a query, or when the message names
    // ownNick or a Highlights word, the line is marked, Activity goes to 3 and, unless the window
    // is in front of an active program, a desktop notification shows it.
    void AddTalk(const QString& line, ColorRef color, const QString& from, const QString& message,
                 const QString& ownNick);

    QString Name;
    int Kind = KindPlain;
    int Activity = 0; // 0 none, 1 event lines, 2 talk, 3 a mention
    CServerWnd* Owner;

signals:
    // Emitted after each stored line, so the owner can redraw its activity marks.
    void ActivityRaised();
    // After Name changed, so the owner can find the window under its new name.
    void Renamed(const QString& oldName);
};
