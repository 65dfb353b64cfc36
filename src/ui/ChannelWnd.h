#pragma once
// A channel's window: its conversation on the left, its member column on the right.
#include "core/Channel.h"
#include "display/ConversationWnd.h"
#include "ui/NickList.h"

#include <functional>
#include <memory>

class CTextWnd;
class QFont;

// The widest of lines first..last (or widest, when wider), as the font draws them.
int WidestLine(const QFont& font, int first, int last, const std::function<QString(int)>& line, int widest);

class CChannelWnd : public CConversationWnd {
    Q_OBJECT
public:
    // A window over a session's channel: its lines and members.
    CChannelWnd(QWidget* parent, CChannel& state);
    ~CChannelWnd() override;

    // To the text area, which stores and logs it; the kind says how much activity it raises.
    void AddLine(const QString& text, LineKind kind) override;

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

    CChannel* Members;
};
