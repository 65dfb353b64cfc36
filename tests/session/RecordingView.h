/*
 * Stands in for a window: what the session reports is appended to plain containers that a test
 * reads afterwards. Opening a conversation creates its record and hooks it into the conversation's
 * View pointer, through which its lines then arrive; closing unhooks the record and retires it.
 * Nothing here is locked, so reports and reads belong on one thread.
 */
#pragma once
// A view of plain objects for a headless session: every conversation's lines with their kinds,
// and what the session told the view.
#include "core/Conversation.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

// What a view sees of one conversation.
struct RecordedConversation : IConversationView {
    void ShowLine(const QString& text, LineKind kind, const TalkInfo*) override { Lines.push_back({text, kind}); }
    void ClearLines() override
    {
        Lines.clear();
        ++Clears;
    }
    bool Has(const QString& text, LineKind kind) const
    {
        return std::any_of(Lines.begin(), Lines.end(),
                           [&](const auto& line) { return line.first == text && line.second == kind; });
    }
    // Matches part of a line and ignores its kind, where Has wants the whole text and the kind.
    bool HasText(const QString& text) const
    {
        return std::any_of(Lines.begin(), Lines.end(), [&](const auto& line) { return line.first.contains(text); });
    }
    std::vector<std::pair<QString, LineKind>> Lines;
    int Clears = 0;
};

class RecordingView : public ISessionView {
public:
    void ConversationOpened(CConversation& conversation, Opening opening) override
    {
        auto view = std::make_unique<RecordedConversation>();
        conversation.View = view.get();
        Views[&conversation] = std::move(view);
        Opened.push_back({conversation.Name, opening});
    }
    void ConversationClosing(CConversation& conversation) override
    {
        Closed.append(conversation.Name);
        conversation.View = nullptr;
        // The record is kept, not freed, so a pointer taken earlier from Of stays valid as long as
        // this view. The conversation must have been opened here, or operator[] would add a null
        // entry and retire that.
        Gone.push_back(std::move(Views[&conversation]));
        Views.erase(&conversation);
    }
    void ConversationRenamed(CConversation& conversation, const QString&) override { Renamed.append(conversation.Name); }
    void ConversationRaised(CConversation&) override {}
    void OwnNickChanged(const QString& nick) override { Nicks.append(nick); }
    void ConnectLabelSet(const QString& label) override { Labels.append(label); }
    void ChannelListChanged() override { ++ListChanges; }

    // Null for a conversation that was never opened or has already closed.
    RecordedConversation* Of(const CConversation* conversation) const
    {
        const auto it = Views.find(conversation);
        return it == Views.end() ? nullptr : it->second.get();
    }

    std::map<const CConversation*, std::unique_ptr<RecordedConversation>> Views;
    std::vector<std::unique_ptr<RecordedConversation>> Gone;
    std::vector<std::pair<QString, Opening>> Opened;
    QStringList Closed, Renamed, Nicks, Labels;
    int ListChanges = 0;
};
