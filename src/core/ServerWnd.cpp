#include "core/ServerWnd.h"
#include "core/ServerWndInbound.h"

#include "core/Channel.h"
#include "core/SendingClock.h"
#include "display/ConversationWnd.h"
#include "display/LineLayout.h"
#include "display/TextWnd.h"
#include "platform/Dialogs.h"
#include "config/Resources.h"
#include "util/BuildVersion.h"
#include "util/Tokenizer.h"

#include <QFileInfo>
#include <algorithm>

namespace {

ChannelWindowFactory& ChannelFactory()
{
    static ChannelWindowFactory factory;
    return factory;
}

int CompareWindows(const CConversationWnd* a, const CConversationWnd* b)
{
    if (a->Kind != b->Kind)
        return a->Kind - b->Kind;
    return a->Name.compare(b->Name, Qt::CaseInsensitive);
}
} // namespace

CServerWnd::CServerWnd(QWidget* parent, IServerHost* host)
    : QWidget(parent)
    , NetworkName(QStringLiteral("[not connected]"))
    , Events([this](const QString& line) { ExecuteInput(line, 0); })
    , Host(host)
{
}

CServerWnd::~CServerWnd()
{
    // OnDestroy normally ran; a window destroyed without it still stops its thread.
    if (ThreadAlive.load())
        CloseConnection();
    // The windows refer to this window and view the member states: they go first.
    for (CConversationWnd* window : Windows.TakeAll())
        delete window;
    Channels.clear();
}

void CServerWnd::SetChannelWindowFactory(ChannelWindowFactory factory)
{
    ChannelFactory() = std::move(factory);
}

int CServerWnd::OnCreate()
{
    LoadSettings();
    Events.LoadEvents();
    DebugWnd = OpenWindow(KindPlain, QStringLiteral("Debug"));
    StatusWnd = OpenWindow(KindPlain, QStringLiteral("Status"));
    if (!DebugWnd || !StatusWnd)
        return -1;
    Nick = FirstNickSetting();
    RegisteredNick1 = Nick;
    PrefixModes = QStringLiteral("ov");
    PrefixChars = QStringLiteral("@+");
    ChanTypes = QStringLiteral("#");
    DebugWnd->AddLine(QStringLiteral("Debug console open for business"), Settings.ForegroundColor);
    SelectWindow(1);
    StatusWnd->AddLine(QStringLiteral("*** Welcome to Kelvo, version ") + GetBuildVersion() + QStringLiteral(" ***"),
                       Settings.ModeColor);
    StatusWnd->AddLine(QStringLiteral("*** Feel free to report bugs!"), Settings.ModeColor);
    for (const QString& notice : TakeFileNotices())
        StatusWnd->AddLine(notice, Settings.ModeColor);
    if (!Settings.AutoConnect || !QFileInfo::exists(SettingsFilePath()))
        ShowFirstSteps();

    {
        std::lock_guard lock(NotifyLock);
        for (const QString& token : CTokenizer(Settings.NotifyList).Tokens(QLatin1Char(' '))) {
            const QString nick = token.trimmed();
            if (nick.isEmpty())
                continue;
            auto* entry = new NotifyEntry;
            entry->Nick = nick.left(NotifyEntry::NickLimit);
            NotifyEntries.Add(entry);
        }
    }
    ThreadAlive.store(false);
    if (Settings.AutoConnect)
        StartConnection();
    return 0;
}

void CServerWnd::ShowFirstSteps()
{
    const QString secure = Settings.ServerSecure > 0 ? QStringLiteral(" (TLS)") : QString();
    const QString lines[] = {
        QStringLiteral("*** To connect to %1:%2%3 as %4: Menu \u2192 Connect (%5)")
            .arg(Settings.Server.left(100))
            .arg(Settings.ServerPort)
            .arg(secure, Settings.Nick[0].left(100), QString::fromLatin1(cmd::ConnectShortcutKeys)),
        QStringLiteral("*** Elsewhere: /server host [port], or /serversecure host [port] for TLS"),
        QStringLiteral("*** Then /nick name, /join #channel; /help lists every command"),
    };
    for (const QString& line : lines)
        StatusWnd->AddLine(line, Settings.ModeColor);
}

void CServerWnd::DiscardPartialNames()
{
    for (auto& entry : Channels)
        entry.second->DiscardNames();
}

void CServerWnd::OnDestroy()
{
    // Without a connection there is nobody to say goodbye to (and no "Not connected!").
    if (IsConnected())
        SendLine(QStringLiteral("QUIT :") + Settings.QuitMessage);
    CloseConnection();
    while (Windows.GetCount()) {
        CConversationWnd* window = Windows.TakeAt(0);
        window->close();
        delete window;
    }
    WindowIndex.clear();
    WindowNamesClash = false;
    Channels.clear();
    StatusWnd = DebugWnd = nullptr;
    VisibleIndex = 0;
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
    connect(window, &CConversationWnd::Renamed, this,
            [this, window](const QString& oldName) { OnWindowRenamed(window, oldName); });
    if (CTextWnd* text = TextViewOf(window))
        // Queued: the report is a line of its own, never one inside the write that failed.
        connect(
            text, &CTextWnd::LogWriteFailed, this,
            [this](const QString& report) {
                if (StatusWnd)
                    StatusWnd->AddLine(report, Settings.PartColor);
            },
            Qt::QueuedConnection);
    // Only the pointer is compared: by then the window is no conversation window any more.
    connect(window, &QObject::destroyed, this, [this, window] { ForgetWindow(window); });
}

CConversationWnd* CServerWnd::OpenWindow(int kind, const QString& name, Opening opening)
{
    if (const CConversationWnd* holder = FindConversation(name))
        if (kind != KindQuery || holder->Kind != KindPlain || FindQuery(name))
            return nullptr;
    CConversationWnd* visible = VisibleWindow();
    QWidget* siblingParent = parentWidget();
    std::unique_ptr<CChannel> channel;
    CConversationWnd* window = nullptr;
    if (kind == KindChannel) {
        channel = std::make_unique<CChannel>(this, name);
        if (ChannelFactory()) {
            window = ChannelFactory()(this, siblingParent, *channel);
            if (!window)
                return nullptr;
        }
    }
    if (!window)
        window = new CTextWnd(this, siblingParent);
    // The whole name: only a button's label is cut.
    window->Name = name;
    Windows.Add(window);
    window->Kind = kind;
    // Status or Debug keeps the name in the index; FindQuery looks past it.
    if (WindowIndex.contains(FoldName(name, CaseMap)))
        WindowNamesClash = true;
    else
        WindowIndex.insert(FoldName(name, CaseMap), window);
    if (channel) {
        channel->Window = window;
        Channels.emplace(window, std::move(channel));
    }
    if (Settings.SortButtons)
        Windows.Sort(CompareWindows);
    WatchWindow(window);
    window->setWindowTitle(window->Name);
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
    return window;
}

CConversationWnd* CServerWnd::ShowQuery(const QString& nick)
{
    // A query may share its name with Status or Debug, never with a channel.
    CConversationWnd* window = FindQuery(nick);
    if (!window)
        return OpenWindow(KindQuery, nick);
    SelectWindow(Windows.IndexOf(window));
    return window;
}

bool CServerWnd::AllowIncomingQuery(const QString& nick)
{
    // The shared test clock, as for the reply budget: tests step through the minute.
    const CReplyBudget::Verdict verdict = IncomingQueries.Ask(FoldName(nick, CaseMap), SendingClockMs());
    if (verdict == CReplyBudget::Verdict::Dropped && StatusWnd)
        StatusWnd->AddLine(QStringLiteral("Many new private conversations at once: further ones show here "
                                          "until you open them with /query nick."),
                           Settings.ModeColor);
    return verdict == CReplyBudget::Verdict::Allowed;
}

CConversationWnd* CServerWnd::FindConversation(const QString& name) const
{
    return WindowIndex.value(FoldName(name, CaseMap));
}

CChannel* CServerWnd::ChannelOf(const CConversationWnd* window) const
{
    if (!window || window->Kind != KindChannel)
        return nullptr;
    const auto it = Channels.find(window);
    return it == Channels.end() ? nullptr : it->second.get();
}

CChannel* CServerWnd::FindChannel(const QString& name) const
{
    return ChannelOf(FindConversation(name));
}

CConversationWnd* CServerWnd::FindQuery(const QString& nick) const
{
    CConversationWnd* window = FindConversation(nick);
    if (!window || window->Kind == KindQuery)
        return window;
    // Another kind holds the name (a user called "Debug"): look among the queries only.
    for (int i = 0; i < Windows.GetCount(); ++i) {
        CConversationWnd* w = Windows.GetAt(i);
        if (w->Kind == KindQuery && SameName(w->Name, nick, CaseMap))
            return w;
    }
    return nullptr;
}

void CServerWnd::CloseWindowByName(const QString& name)
{
    CloseWindow(FindConversation(name));
}

void CServerWnd::CloseWindow(CConversationWnd* window)
{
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
    const QString key = FoldName(window->Name, CaseMap);
    if (WindowIndex.value(key) == window)
        WindowIndex.remove(key);
    window->close();
    Windows.RemoveAt(k);
    delete window;
    Channels.erase(window);
    // Another window of the same folded name may now take the name.
    if (WindowNamesClash)
        RebuildWindowIndex();
    // A window closed behind the user (a kick, a part elsewhere) leaves the shown one shown.
    if (visible)
        SelectWindow(Windows.IndexOf(visible));
    else
        SelectWindow(k - 1);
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
    Channels.erase(window);
    RebuildWindowIndex();
    // The shown window stays the shown one; when it was this one, the one before it.
    if (k < VisibleIndex || VisibleIndex >= Windows.GetCount())
        VisibleIndex = std::max(0, VisibleIndex - 1);
    update();
}

void CServerWnd::SetCaseMapping(CaseMapping mapping)
{
    if (mapping == CaseMap)
        return;
    CaseMap = mapping;
    RebuildWindowIndex();
    for (auto& [window, channel] : Channels)
        channel->SetCaseMapping(mapping);
}

void CServerWnd::RebuildWindowIndex()
{
    WindowIndex.clear();
    WindowNamesClash = false;
    // In list order: of windows that now fold alike, the first keeps the name.
    for (int i = 0; i < Windows.GetCount(); ++i) {
        CConversationWnd* window = Windows.GetAt(i);
        const QString key = FoldName(window->Name, CaseMap);
        if (WindowIndex.contains(key))
            WindowNamesClash = true;
        else
            WindowIndex.insert(key, window);
    }
}

void CServerWnd::OnWindowRenamed(CConversationWnd* window, const QString& oldName)
{
    if (WindowNamesClash) {
        RebuildWindowIndex();
        return;
    }
    const QString oldKey = FoldName(oldName, CaseMap);
    if (WindowIndex.value(oldKey) == window)
        WindowIndex.remove(oldKey);
    const QString key = FoldName(window->Name, CaseMap);
    if (WindowIndex.contains(key))
        WindowNamesClash = true;
    else
        WindowIndex.insert(key, window);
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
    const bool serverHidden = testAttribute(Qt::WA_WState_ExplicitShowHide) && testAttribute(Qt::WA_WState_Hidden);
    if (!serverHidden)
        shown->show();
    shown->Activity = 0;
    update();
    if (Host)
        Host->VisibleWindowChanged(this);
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
    if (id == cmd::ShowParent) {
        if (parentWidget())
            parentWidget()->show();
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
            SendLine(QStringLiteral("PART ") + visible->Name);
        else if (visible->Kind == KindChannel || visible->Kind == KindQuery)
            CloseWindow(visible);
        return;
    }
    if (VisibleIndex == 1) {
        // The program always keeps one server window: closing the last one is refused, not asked.
        if (!Host || Host->ServerWindows().size() < 2) {
            if (StatusWnd)
                StatusWnd->AddLine(QStringLiteral("This is the last server window: it stays open."),
                                   Settings.ModeColor);
            return;
        }
        if (AskYesNo(QStringLiteral("Kelvo"),
                     QStringLiteral("Are you sure you want to close and disconnect this server window?"))
            && Host)
            Host->CloseVisibleServerWindow();
    }
}
