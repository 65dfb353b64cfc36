#include "core/ServerWnd.h"

#include "display/ConversationWnd.h"
#include "display/TextWnd.h"
#include "platform/Dialogs.h"
#include "ui/ChannelWnd.h"
#include "ui/Resources.h"
#include "util/BuildVersion.h"
#include "util/Tokenizer.h"

#include <QFileInfo>
#include <algorithm>

namespace {
constexpr int WindowNameLimit = 49;
constexpr int NotifyNickLimit = 255;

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
    , Events(this)
    , Host(host)
{
}

CServerWnd::~CServerWnd()
{
    // OnDestroy normally ran; a window destroyed without it still stops its thread.
    if (ThreadAlive.load())
        CloseConnection();
}

int CServerWnd::OnCreate()
{
    LoadSettings();
    Events.LoadEvents();
    DebugWnd = OpenWindow(KindPlain, QStringLiteral("Debug"));
    StatusWnd = OpenWindow(KindPlain, QStringLiteral("Status"));
    if (!DebugWnd || !StatusWnd)
        return -1;
    Nick = Settings.Nick[0];
    RegisteredNick1 = Nick;
    PrefixModes = QStringLiteral("ov");
    PrefixChars = QStringLiteral("@+");
    ChanTypes = QStringLiteral("#");
    DebugWnd->AddLine(QStringLiteral("Debug console open for business"), Settings.ForegroundColor);
    SelectWindow(1);
    StatusWnd->AddLine(QStringLiteral("*** Welcome to Kelvo, version ") + GetBuildVersion() + QStringLiteral(" ***"),
                       Settings.ModeColor);
    StatusWnd->AddLine(QStringLiteral("*** Feel free to report bugs!"), Settings.ModeColor);
    if (!Settings.AutoConnect || !QFileInfo::exists(SettingsFilePath()))
        ShowFirstSteps();

    {
        std::lock_guard lock(NotifyLock);
        for (const QString& token : CTokenizer(Settings.NotifyList).Tokens(QLatin1Char(' '))) {
            const QString nick = token.trimmed();
            if (nick.isEmpty())
                continue;
            auto* entry = new NotifyEntry;
            entry->Nick = nick.left(NotifyNickLimit);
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

void CServerWnd::OnDestroy()
{
    SendLine(QStringLiteral("QUIT :") + Settings.QuitMessage);
    CloseConnection();
    while (Windows.GetCount()) {
        Windows.GetAt(0)->close();
        Windows.RemoveAt(0);
    }
    StatusWnd = DebugWnd = nullptr;
    VisibleIndex = 0;
}

CConversationWnd* CServerWnd::OpenWindow(int kind, const QString& name)
{
    if (FindConversation(name))
        return nullptr;
    QWidget* siblingParent = parentWidget();
    CConversationWnd* window = kind == KindChannel
        ? static_cast<CConversationWnd*>(new CChannelWnd(this, siblingParent, name))
        : new CTextWnd(this, siblingParent);
    window->Name = name.left(WindowNameLimit);
    Windows.Add(window);
    window->Kind = kind;
    if (Settings.SortButtons)
        Windows.Sort(CompareWindows);
    connect(window, &CConversationWnd::ActivityRaised, this, qOverload<>(&QWidget::update));
    window->setWindowTitle(window->Name);
    window->setGeometry(ConversationRect());
    // Shown by SelectWindow, and only while this server is the one on screen.
    window->hide();
    SelectWindow(Windows.IndexOf(window));
    return window;
}

CConversationWnd* CServerWnd::FindConversation(const QString& name) const
{
    for (int i = 0; i < Windows.GetCount(); ++i)
        if (Windows.GetAt(i)->Name.compare(name, Qt::CaseInsensitive) == 0)
            return Windows.GetAt(i);
    return nullptr;
}

void CServerWnd::CloseWindowByName(const QString& name)
{
    int k = -1;
    for (int i = 0; i < Windows.GetCount(); ++i)
        if (Windows.GetAt(i)->Name.compare(name, Qt::CaseInsensitive) == 0) {
            k = i;
            break;
        }
    if (k < 0)
        return;
    CConversationWnd* window = Windows.GetAt(k);
    if (window == StatusWnd)
        StatusWnd = nullptr;
    if (window == DebugWnd)
        DebugWnd = nullptr;
    window->close();
    Windows.RemoveAt(k);
    SelectWindow(k - 1);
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
    return QRect(r.left(), r.top(), r.width(), std::max(0, r.height() - Settings.ChannelBarHeight));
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
            CloseWindowByName(visible->Name);
        return;
    }
    if (VisibleIndex == 1) {
        // The program always keeps one server window: closing the last one is refused, not asked.
        if (!Host || Host->ServerWindows().size() < 2) {
            if (StatusWnd)
                StatusWnd->AddLine(QStringLiteral("This is the last server window: it stays open."), Settings.ModeColor);
            return;
        }
        if (AskYesNo(QStringLiteral("Kelvo"),
                     QStringLiteral("Are you sure you want to close and disconnect this server window?"))
            && Host)
            Host->CloseVisibleServerWindow();
    }
}
