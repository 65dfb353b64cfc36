#pragma once
// One conversation of a session (Status, Debug, a channel, a query) as state, and the views
// that show conversations. A window is a view; without one (a bot, a test) lines go nowhere.
#include "core/LineKind.h"

#include <QString>

enum WindowKind { KindPlain = 0, KindChannel = 1, KindQuery = 2 };

class CSession;

// A user's message as it came: who sent it and its text, so a view can tell a mention.
struct TalkInfo {
    const QString& From;
    const QString& Message;
    const QString& OwnNick;
};

// What shows one conversation.
class IConversationView {
public:
    virtual ~IConversationView() = default;
    // A line for the conversation; talk is set for a user's message (a mention may follow).
    virtual void ShowLine(const QString& text, LineKind kind, const TalkInfo* talk) = 0;
    // /clear: every line shown so far goes (the log keeps them).
    virtual void ClearLines() {}
};

class CConversation {
public:
    CConversation(CSession* session, int kind, const QString& name);
    virtual ~CConversation();
    CConversation(const CConversation&) = delete;
    CConversation& operator=(const CConversation&) = delete;

    // The one way lines reach a conversation's view.
    void AddLine(const QString& text, LineKind kind) const
    {
        if (View)
            View->ShowLine(text, kind, nullptr);
    }
    void AddTalk(const QString& text, LineKind kind, const TalkInfo& talk) const
    {
        if (View)
            View->ShowLine(text, kind, &talk);
    }

    QString Name; // whole; the session renames it (a query whose nick changed, Status)
    const int Kind;
    CSession* const Session;           // null for a conversation outside a session (tests)
    IConversationView* View = nullptr; // not owned; set by the view when it is created
};

// Which window comes to the front when a conversation opens: what the user opens does, what a
// stranger's message opens stays behind, so that typing is never redirected.
enum class Opening { ToFront, Behind };

// What a session tells the program that shows it, and asks of it.
class ISessionView {
public:
    virtual ~ISessionView() = default;
    // A view is made for the conversation here (it sets conversation.View).
    virtual void ConversationOpened(CConversation& conversation, Opening opening) = 0;
    // The conversation goes right after this: its view must go too.
    virtual void ConversationClosing(CConversation& conversation) = 0;
    virtual void ConversationRenamed(CConversation& conversation, const QString& oldName) = 0;
    // The user asked for it (/query of an open query, a nick list's Query): bring it to the front.
    virtual void ConversationRaised(CConversation& conversation) = 0;
    // A received line or a typed one has been handled.
    virtual void LineHandled() {}
    // Around a batch of received lines, so a view can gather what they write.
    virtual void BatchBegins() {}
    virtual void BatchEnds() {}
    virtual void OwnNickChanged(const QString&) {}
    virtual void ConnectLabelSet(const QString&) {}
    // /set or /debug changed a setting the layout depends on.
    virtual void LayoutSettingsChanged() {}
    virtual void NewServerRequested() {}
    virtual void TitleRequested(const QString&) {}
    virtual void UpdateCheckRequested(bool) {}
    // The session's channel listing (/list) began or gained entries, or ended.
    virtual void ChannelListChanged() {}
};
