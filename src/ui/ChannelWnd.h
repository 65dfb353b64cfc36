#pragma once
// A channel's window: its conversation on the left, its member column on the right.
#include "core/Channel.h"
#include "display/ConversationWnd.h"
#include "ui/NickList.h"

#include <memory>

class CTextWnd;

class CChannelWnd : public CConversationWnd {
    Q_OBJECT
public:
    // A window over the server's member state of the channel named in it.
    CChannelWnd(CServerWnd* owner, QWidget* parent, CChannel& state);
    // A window with member state of its own.
    CChannelWnd(CServerWnd* owner, QWidget* parent, const QString& name);
    ~CChannelWnd() override;

    // To the text area, which stores and logs it; talk raises activity to 2, events to 1.
    void AddLine(const QString& text, ColorRef color) override;

    // The members: what the protocol handlers change and the nick list shows.
    CChannel& State() const { return *Members; }

    CTextWnd* TextArea;
    CNickList* NickList;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Build();
    void Layout();

    std::unique_ptr<CChannel> OwnState; // only when the window was made with a name
    CChannel* Members;
};

// Lets the server windows make channel windows of this kind.
void RegisterChannelWindows();
