#include "ui/ServerWnd.h"

#include "config/Resources.h"
#include "core/Channel.h"
#include "display/ConversationWnd.h"
#include "display/LineLayout.h"
#include "display/TextWnd.h"
#include "platform/Dialogs.h"
#include "ui/ChannelListWnd.h"
#include "ui/ChannelWnd.h"
#include "util/VisibleText.h"

#include <QCoreApplication>
#include <QLocale>
#include <QResizeEvent>

namespace {
int CompareWindows(const CConversationWnd* a, const CConversationWnd* b)
{
    if (a->Kind != b->Kind)
        return a->Kind - b->Kind;
    return a->Name.compare(b->Name, Qt::CaseInsensitive);
}
} // namespace

CServerWnd::CServerWnd(QWidget* parent, IServerHost* host)
    : QWidget(parent)
    , Host(host)
{
    Session.SetView(this);
}

CServerWnd::~CServerWnd()
{
    // OnDestroy normally ran; a window destroyed without it still stops its thread.
    if (Session.IsThreadAlive())
        Session.CloseConnection();
    Session.SetView(nullptr);
    // The windows view the session's conversations: they go first.
    for (CConversationWnd* window : Windows.TakeAll()) {
        if (window->Model)
            window->Model->View = nullptr;
        delete window;
    }
    // The list window reads the session's listing.
    delete ChannelList;
    ChannelList = nullptr;
}

int CServerWnd::OnCreate()
{
    const int result = Session.OnCreate();
    if (result == 0 && (!DebugWnd || !StatusWnd))
        return -1;
    return result;
}

void CServerWnd::OnDestroy()
{
    Session.OnDestroy();
    StatusWnd = DebugWnd = nullptr;
    VisibleIndex = 0;
}

CConversationWnd* CServerWnd::WindowOf(const CConversation* conversation)
{
    return conversation ? static_cast<CConversationWnd*>(conversation->View) : nullptr;
}

void CServerWnd::WatchWindow(CConversationWnd* window)
{
    connect(window, &CConversationWnd::ActivityRaised, this, [this] {
        // Once per paint: a flood raises activity with every line.
        if (!BarRepaintAsked) {
            BarRepaintAsked = true;
            update();
        }
    });
    if (CTextWnd* text = TextViewOf(window))
        // Queued: the report is a line of its own, never one inside the write that failed.
        connect(
            text, &CTextWnd::LogWriteFailed, this,
            [this](const QString& report) {
                if (Session.StatusConv)
                    Session.StatusConv->AddLine(report, LineKind::Error);
            },
            Qt::QueuedConnection);
    // Only the pointer is compared: by then the window is no conversation window any more.
    connect(window, &QObject::destroyed, this, [this, window] { ForgetWindow(window); });
}

void CServerWnd::ConversationOpened(CConversation& conversation, Opening opening)
{
    CConversationWnd* visible = VisibleWindow();
    QWidget* siblingParent = parentWidget();
    CConversationWnd* window = conversation.Kind == KindChannel
        ? static_cast<CConversationWnd*>(new CChannelWnd(siblingParent, static_cast<CChannel&>(conversation)))
        : new CTextWnd(siblingParent);
    // The whole name: only a button's label is cut.
    window->Name = conversation.Name;
    window->Kind = conversation.Kind;
    window->Model = &conversation;
    conversation.View = window;
    if (&conversation == Session.DebugConv)
        DebugWnd = window;
    if (&conversation == Session.StatusConv)
        StatusWnd = window;
    Windows.Add(window);
    if (Settings.SortButtons)
        Windows.Sort(CompareWindows);
    WatchWindow(window);
    window->setWindowTitle(VisibleName(window->Name));
    window->setGeometry(ConversationRect());
    // Shown by SelectWindow, and only while this server is the one on screen.
    window->hide();
    if (opening == Opening::ToFront || !visible) {
        SelectWindow(Windows.IndexOf(window));
    } else {
        // Sorting may have moved the visible window; it stays the one shown.
        VisibleIndex = Windows.IndexOf(visible);
        update();
    }
}

void CServerWnd::ConversationClosing(CConversation& conversation)
{
    CConversationWnd* window = WindowOf(&conversation);
    const int k = window ? Windows.IndexOf(window) : -1;
    if (k < 0)
        return;
    if (window == StatusWnd)
        StatusWnd = nullptr;
    if (window == DebugWnd)
        DebugWnd = nullptr;
    CConversationWnd* visible = VisibleWindow();
    if (visible == window)
        visible = nullptr;
    window->Model = nullptr;
    conversation.View = nullptr;
    window->close();
    Windows.RemoveAt(k);
    delete window;
    // A window closed behind the user (a kick, a part elsewhere) leaves the shown one shown.
    if (visible)
        SelectWindow(Windows.IndexOf(visible));
    else
        SelectWindow(k - 1);
}

void CServerWnd::ConversationRenamed(CConversation& conversation, const QString&)
{
    if (CConversationWnd* window = WindowOf(&conversation)) {
        window->SetName(conversation.Name);
        update();
        TellWhereChanged();
    }
}

void CServerWnd::ConversationRaised(CConversation& conversation)
{
    if (CConversationWnd* window = WindowOf(&conversation))
        SelectWindow(Windows.IndexOf(window));
}

void CServerWnd::LineHandled()
{
    // The visible window never shows unseen activity, also one this line just opened.
    if (CConversationWnd* visible = VisibleWindow())
        visible->Activity = 0;
    RefreshVisibleTopic();
}

void CServerWnd::RefreshVisibleTopic()
{
    // Only the visible channel's: a hidden one refreshes as it is shown.
    if (auto* channel = qobject_cast<CChannelWnd*>(VisibleWindow()))
        channel->RefreshTopic();
}

void CServerWnd::BatchBegins()
{
    Batch.emplace();
}

void CServerWnd::BatchEnds()
{
    Batch.reset();
    // The welcome, a NICK or the network's name may have come in it, or a topic.
    TellWhereChanged();
    RefreshVisibleTopic();
}

void CServerWnd::ConnectLabelSet(const QString& label)
{
    emit ConnectLabelChanged(label);
    // The bar greys while not connected; the topic may be set only while connected.
    update();
    TellWhereChanged();
    RefreshVisibleTopic();
}

void CServerWnd::OwnNickChanged(const QString&)
{
    TellWhereChanged();
}

void CServerWnd::TellWhereChanged()
{
    if (Host)
        Host->WhereChanged(this);
}

QString CServerWnd::NetworkLabel() const
{
    // The session's name before any 005 is a placeholder: the host says more.
    if (Session.NetworkName != QLatin1String("[not connected]") && !Session.NetworkName.isEmpty())
        return Session.NetworkName;
    if (!Session.ConnectedHost.isEmpty())
        return Session.ConnectedHost;
    if (!Session.OwnServer.isEmpty())
        return Session.OwnServer;
    // A network the user named goes by its name before the server says its own.
    return NetworkDisplayName(Session.Net());
}

QString CServerWnd::WhereTitle() const
{
    const CConversationWnd* visible = VisibleWindow();
    QString where;
    if (visible == StatusWnd)
        where = QStringLiteral("Status");
    else if (visible == DebugWnd)
        where = QStringLiteral("Debug");
    else if (visible)
        where = VisibleName(visible->Name);
    // Names from the server are shown as spelled: nothing hidden, nothing turned around.
    QString title = VisibleName(Session.Nick) + QStringLiteral(" @ ") + VisibleName(NetworkLabel());
    if (!where.isEmpty())
        title += QStringLiteral(" / ") + where;
    if (!Session.IsConnected() && !IsThreadAlive())
        title += QStringLiteral(" (not connected)");
    else if (!IsOnline())
        title += QStringLiteral(" (connecting)");
    return title;
}

void CServerWnd::LayoutSettingsChanged()
{
    // A resize event of the current size makes each window lay itself out with the new values.
    auto relayout = [](QWidget* widget) {
        QResizeEvent event(widget->size(), widget->size());
        QCoreApplication::sendEvent(widget, &event);
    };
    for (int i = 0; i < Windows.GetCount(); ++i)
        relayout(Windows.GetAt(i));
    if (QWidget* stack = parentWidget())
        relayout(stack);
    update();
}

void CServerWnd::NewServerRequested()
{
    if (Host)
        Host->AddServerWindow();
}

void CServerWnd::TitleRequested(const QString& title)
{
    if (Host)
        Host->SetFrameTitle(title);
}

void CServerWnd::UpdateCheckRequested(bool automatic)
{
    if (Host)
        Host->RunUpdateCheck(automatic);
}

void CServerWnd::ChannelListChanged()
{
    const bool fresh = !ChannelList || ChannelList->Model()->ShownGeneration() != Session.Listing.Generation();
    if (!ChannelList)
        ChannelList = new CChannelListWnd(Session, this);
    ChannelList->ScheduleRefresh();
    // A new /list brings its window up; the rows that follow leave it where it is.
    if (fresh) {
        ChannelList->show();
        ChannelList->raise();
    }
}

CConversationWnd* CServerWnd::OpenWindow(int kind, const QString& name, Opening opening)
{
    return WindowOf(Session.OpenConversation(kind, name, opening));
}

CConversationWnd* CServerWnd::ShowQuery(const QString& nick)
{
    return WindowOf(Session.ShowQuery(nick));
}

CConversationWnd* CServerWnd::FindConversation(const QString& name) const
{
    return WindowOf(Session.FindConversation(name));
}

CConversationWnd* CServerWnd::FindQuery(const QString& nick) const
{
    return WindowOf(Session.FindQuery(nick));
}

CChannel* CServerWnd::ChannelOf(const CConversationWnd* window) const
{
    if (!window || window->Kind != KindChannel || !window->Model || window->Model->Kind != KindChannel)
        return nullptr;
    return static_cast<CChannel*>(window->Model);
}

CChannel* CServerWnd::FindChannel(const QString& name) const
{
    return Session.FindChannel(name);
}

void CServerWnd::CloseWindowByName(const QString& name)
{
    Session.CloseConversationByName(name);
}

void CServerWnd::CloseWindow(CConversationWnd* window)
{
    if (window && window->Model && Windows.IndexOf(window) >= 0)
        Session.CloseConversation(window->Model);
}

void CServerWnd::ForgetWindow(const CConversationWnd* window)
{
    const int k = Windows.IndexOf(window);
    if (k < 0)
        return; // closed here, as usual
    Windows.RemoveAt(k);
    if (window == StatusWnd)
        StatusWnd = nullptr;
    if (window == DebugWnd)
        DebugWnd = nullptr;
    Session.ForgetView(window);
    // The shown window stays the shown one; when it was this one, the one before it.
    if (k < VisibleIndex || VisibleIndex >= Windows.GetCount())
        VisibleIndex = std::max(0, VisibleIndex - 1);
    update();
}

void CServerWnd::SelectWindow(int index)
{
    if (index >= Windows.GetCount())
        return;
    VisibleIndex = index < 0 ? 0 : index;
    if (Windows.GetCount() == 0)
        return;
    for (int i = 0; i < Windows.GetCount(); ++i)
        if (i != VisibleIndex)
            Windows.GetAt(i)->hide();
    CConversationWnd* shown = Windows.GetAt(VisibleIndex);
    Session.SetFrontConversation(shown->Model);
    const bool serverHidden = testAttribute(Qt::WA_WState_ExplicitShowHide) && testAttribute(Qt::WA_WState_Hidden);
    if (!serverHidden)
        shown->show();
    shown->Activity = 0;
    update();
    if (Host)
        Host->VisibleWindowChanged(this);
}

int CServerWnd::FirstBarWindow() const
{
    return Settings.DebugVisible ? 0 : 1;
}

bool CServerWnd::SelectBarWindow(int n)
{
    const int index = FirstBarWindow() + n;
    if (n < 0 || index >= Windows.GetCount())
        return false;
    SelectWindow(index);
    return true;
}

void CServerWnd::SelectNeighbour(int step)
{
    const int first = FirstBarWindow();
    const int count = Windows.GetCount() - first;
    if (count <= 0)
        return;
    // From Debug without a button, the walk starts as if from Status.
    const int from = std::max(VisibleIndex, first) - first;
    SelectWindow(first + ((from + step) % count + count) % count);
}

bool CServerWnd::SelectNextActive()
{
    const int first = FirstBarWindow();
    const int count = Windows.GetCount() - first;
    int best = -1;
    int bestActivity = 0;
    // Walked from the one after the visible window, so equals are taken in bar order.
    for (int k = 1; k <= count; ++k) {
        const int index = first + (std::max(VisibleIndex, first) - first + k) % count;
        CConversationWnd* window = Windows.GetAt(index);
        if (index == VisibleIndex || window == DebugWnd)
            continue;
        if (window->Activity > bestActivity) {
            best = index;
            bestActivity = window->Activity;
        }
    }
    if (best < 0)
        return false;
    SelectWindow(best);
    return true;
}

void CServerWnd::HideAllWindows()
{
    for (int i = 0; i < Windows.GetCount(); ++i)
        Windows.GetAt(i)->hide();
}

CConversationWnd* CServerWnd::VisibleWindow() const
{
    if (VisibleIndex < 0 || VisibleIndex >= Windows.GetCount())
        return nullptr;
    return Windows.GetAt(VisibleIndex);
}

QRect CServerWnd::ConversationRect() const
{
    const QWidget* area = parentWidget();
    const QRect r = area ? area->rect() : QRect(0, 0, 240, 320);
    return QRect(r.left(), r.top(), r.width(), std::max(0, r.height() - ChannelBarPixelHeight()));
}

void CServerWnd::ExecuteInput(const QString& text, int Literal)
{
    const CConversationWnd* visible = VisibleWindow();
    Session.ExecuteInputFor(visible && visible->Model ? visible->Model : Session.StatusConv, text, Literal);
}

int CServerWnd::PasteLinesToSend(const QStringList& lines)
{
    const CConversationWnd* visible = VisibleWindow();
    const int total = int(lines.size());
    const int fit = Session.LinesThatFit(visible && visible->Model ? visible->Model : Session.StatusConv, lines);
    if (fit >= total)
        return total;
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QString many = locale.toString(total);
    if (fit > 0
        && AskYesNo(QStringLiteral("Kelvo"),
                    QStringLiteral("This paste of %1 lines is more than can wait to go out to the server: only the "
                                   "first %2 of them would be sent.\n\nSend the first %2 lines and leave out the rest?")
                        .arg(many, locale.toString(fit))))
        return fit;
    if (Session.StatusConv)
        Session.StatusConv->AddLine(QStringLiteral("The paste of %1 lines was not sent: it is more than can wait to go "
                                                   "out to the server.")
                                        .arg(many),
                                    LineKind::Feedback);
    return 0;
}

bool CServerWnd::OnCommand(int id)
{
    if (id == cmd::Close) {
        OnCloseCommand();
        return true;
    }
    if (id >= cmd::ServerMenuFirst && id <= cmd::ServerMenuLast) {
        OnServerMenuCommand(id);
        return true;
    }
    return false;
}

void CServerWnd::OnCloseCommand()
{
    CConversationWnd* visible = VisibleWindow();
    if (!visible)
        return;
    if (VisibleIndex > 1) {
        // Without a connection there is no one to part from: the window just goes.
        if (visible->Kind == KindChannel && IsConnected())
            Session.PartChannel(visible->Name);
        else if (visible->Kind == KindChannel || visible->Kind == KindQuery)
            CloseWindow(visible);
        return;
    }
    if (VisibleIndex == 1) {
        // The program always keeps one server window: closing the last one is refused, not asked.
        if (!Host || Host->ServerWindows().size() < 2) {
            if (Session.StatusConv)
                Session.StatusConv->AddLine(QStringLiteral("This is the last server window: it stays open."),
                                            LineKind::Status);
            return;
        }
        if (AskYesNo(QStringLiteral("Kelvo"),
                     QStringLiteral("Are you sure you want to close and disconnect this server window?"))
            && Host)
            Host->CloseVisibleServerWindow();
    }
}
