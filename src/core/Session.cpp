#include "core/Session.h"
#include "core/SessionInbound.h"

#include "core/Channel.h"
#include "core/SendingClock.h"
#include "config/Resources.h"
#include "config/SettingsChange.h"
#include "util/BuildVersion.h"
#include "util/Tokenizer.h"

#include <QFileInfo>

CSession::CSession(QObject* parent)
    : QObject(parent)
    , NetworkName(QStringLiteral("[not connected]"))
    , Events([this](const QString& line) { ExecuteInput(line, 0); })
{
    SettingsListenerId = ListenToSettings([this](const SettingsChange&) {
        if (View)
            View->LayoutSettingsChanged();
    });
}

CSession::~CSession()
{
    StopListening(SettingsListenerId);
    // OnDestroy normally ran; a session destroyed without it still stops its thread.
    if (ThreadAlive.load())
        CloseConnection();
}

int CSession::OnCreate()
{
    LoadSettings();
    Events.LoadEvents();
    DebugOwned = std::make_unique<CConversation>(this, KindPlain, QStringLiteral("Debug"));
    StatusOwned = std::make_unique<CConversation>(this, KindPlain, QStringLiteral("Status"));
    DebugConv = DebugOwned.get();
    StatusConv = StatusOwned.get();
    if (View) {
        View->ConversationOpened(*DebugConv, Opening::Behind);
        View->ConversationOpened(*StatusConv, Opening::ToFront);
    }
    Front = StatusConv;
    Nick = FirstNickSetting(Net());
    RegisteredNick1 = Nick;
    PrefixModes = QStringLiteral("ov");
    PrefixChars = QStringLiteral("@+");
    ChanTypes = QStringLiteral("#");
    DebugConv->AddLine(QStringLiteral("Debug console open for business"), LineKind::Feedback);
    StatusConv->AddLine(QStringLiteral("*** Welcome to Kelvo, version ") + GetBuildVersion() + QStringLiteral(" ***"),
                        LineKind::Status);
    StatusConv->AddLine(QStringLiteral("*** Feel free to report bugs!"), LineKind::Status);
    for (const QString& notice : TakeFileNotices())
        StatusConv->AddLine(notice, LineKind::Status);
    if (!Net().AutoConnect || !QFileInfo::exists(SettingsFilePath()))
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
    // What was open at the last exit comes back: queries as windows now, channels once joined.
    if (Settings.RejoinAtStart) {
        StartChannels = ParseChannelList(Net().OpenChannels);
        for (const QString& query : Net().OpenQueries.split(QLatin1Char(','))) {
            const QString nick = query.trimmed();
            if (!nick.isEmpty() && !nick.contains(QLatin1Char(' ')))
                OpenConversation(KindQuery, nick, Opening::Behind);
        }
    }
    ThreadAlive.store(false);
    if (Net().AutoConnect)
        StartConnection();
    return 0;
}

void CSession::ShowFirstSteps()
{
    const CSettings& net = Net();
    const QString secure = net.ServerSecure > 0 ? QStringLiteral(" (TLS)") : QString();
    const QString lines[] = {
        QStringLiteral("*** To connect to %1:%2%3 as %4: Menu \u2192 Connect (%5)")
            .arg(net.Server.left(100))
            .arg(net.ServerPort)
            .arg(secure, net.Nick[0].left(100), QString::fromLatin1(cmd::ConnectShortcutKeys)),
        QStringLiteral("*** Elsewhere: /server host [port], or /serversecure host [port] for TLS"),
        QStringLiteral("*** Then /nick name, /join #channel; /help lists every command"),
    };
    if (StatusConv)
        for (const QString& line : lines)
            StatusConv->AddLine(line, LineKind::Status);
}

void CSession::DiscardPartialNames()
{
    for (auto& entry : Named)
        if (entry.Value->Kind == KindChannel)
            static_cast<CChannel*>(entry.Value.get())->DiscardNames();
}

void CSession::OnDestroy()
{
    // Without a connection there is nobody to say goodbye to (and no "Not connected!").
    if (IsConnected())
        Send(irc::Quit(Settings.QuitMessage));
    CloseConnection();
    // Nothing is known of the network any more: the state goes at once, not user by user.
    State.Clear();
    while (!Named.IsEmpty())
        CloseConversation(Named.begin()->Value.get());
    for (CConversation* plain : {StatusConv, DebugConv})
        if (plain)
            CloseConversation(plain);
    Front = nullptr;
}

CConversation* CSession::OpenConversation(int kind, const QString& name, Opening opening)
{
    // Only a query may share its name with Status or Debug (a user called "Debug").
    if (kind == KindPlain || Named.Contains(name) || (kind != KindQuery && FindPlain(name)))
        return nullptr;
    std::unique_ptr<CConversation> made = kind == KindChannel ? std::make_unique<CChannel>(this, name)
                                                              : std::make_unique<CConversation>(this, kind, name);
    CConversation* conversation = Named.Insert(name, std::move(made))->get();
    // The network state follows the conversations: a channel open here is open there.
    if (kind == KindChannel) {
        SyncOwnNick();
        State.Users().Join(Nick, name);
    }
    if (opening == Opening::ToFront || !Front)
        Front = conversation;
    if (View)
        View->ConversationOpened(*conversation, opening);
    return conversation;
}

CConversation* CSession::ShowQuery(const QString& nick)
{
    // A query may share its name with Status or Debug, never with a channel.
    CConversation* query = FindQuery(nick);
    if (!query) {
        query = OpenConversation(KindQuery, nick);
        // Opened by the user: what was said in it lately comes from the server's history.
        if (query && IsConnected())
            RequestHistory(nick);
        return query;
    }
    Front = query;
    if (View)
        View->ConversationRaised(*query);
    return query;
}

bool CSession::AllowIncomingQuery(const QString& nick)
{
    // The shared test clock, as for the reply budget: tests step through the minute.
    const CReplyBudget::Verdict verdict = IncomingQueries.Ask(FoldName(nick, CaseMap), SendingClockMs());
    if (verdict == CReplyBudget::Verdict::Dropped && StatusConv)
        StatusConv->AddLine(QStringLiteral("Many new private conversations at once: further ones show here "
                                           "until you open them with /query nick."),
                            LineKind::Status);
    return verdict == CReplyBudget::Verdict::Allowed;
}

CConversation* CSession::FindConversation(const QString& name) const
{
    // Status and Debug answer to their names first; FindQuery looks past them.
    if (CConversation* plain = FindPlain(name))
        return plain;
    const std::unique_ptr<CConversation>* found = Named.Find(name);
    return found ? found->get() : nullptr;
}

CConversation* CSession::FindPlain(const QString& name) const
{
    for (CConversation* plain : {DebugConv, StatusConv})
        if (plain && SameName(plain->Name, name, CaseMap))
            return plain;
    return nullptr;
}

CChannel* CSession::FindChannel(const QString& name) const
{
    const std::unique_ptr<CConversation>* found = Named.Find(name);
    return found && (*found)->Kind == KindChannel ? static_cast<CChannel*>(found->get()) : nullptr;
}

CConversation* CSession::FindQuery(const QString& nick) const
{
    const std::unique_ptr<CConversation>* found = Named.Find(nick);
    return found && (*found)->Kind == KindQuery ? found->get() : nullptr;
}

void CSession::CloseConversationByName(const QString& name)
{
    CloseConversation(FindConversation(name));
}

void CSession::CloseConversation(CConversation* conversation)
{
    if (!conversation)
        return;
    if (View)
        View->ConversationClosing(*conversation);
    conversation->View = nullptr;
    Asked.ForgetWindow(conversation);
    if (Front == conversation)
        Front = nullptr;
    if (conversation == StatusConv) {
        StatusConv = nullptr;
        StatusOwned.reset();
        return;
    }
    if (conversation == DebugConv) {
        DebugConv = nullptr;
        DebugOwned.reset();
        return;
    }
    if (conversation->Kind == KindChannel)
        State.Users().CloseChannel(conversation->Name);
    // Taken by pointer: after a CASEMAPPING change two names may fold alike.
    for (auto it = Named.begin(); it != Named.end(); ++it)
        if (it->Value.get() == conversation) {
            Named.Erase(it);
            return;
        }
}

void CSession::ForgetView(const IConversationView* view)
{
    for (CConversation* plain : {StatusConv, DebugConv})
        if (plain && plain->View == view)
            plain->View = nullptr;
    // A channel or query whose window is gone is gone too, as if closed: nothing would show it.
    for (auto it = Named.begin(); it != Named.end(); ++it)
        if (it->Value->View == view) {
            if (Front == it->Value.get())
                Front = nullptr;
            Asked.ForgetWindow(it->Value.get());
            it->Value->View = nullptr;
            if (it->Value->Kind == KindChannel)
                State.Users().CloseChannel(it->Name);
            Named.Erase(it);
            return;
        }
}

void CSession::SyncOwnNick()
{
    // Registration, nick fallback and /nick all set Nick; the state learns it from here.
    if (State.Users().OwnNick() != Nick)
        State.Users().SetOwnNick(Nick);
}

void CSession::Rename(CConversation* conversation, const QString& name)
{
    const QString oldName = conversation->Name;
    if (conversation->Kind != KindPlain && !Named.Rename(oldName, name))
        return;
    conversation->Name = name;
    if (View)
        View->ConversationRenamed(*conversation, oldName);
}

void CSession::SetCaseMapping(CaseMapping mapping)
{
    if (mapping == CaseMap)
        return;
    CaseMap = mapping;
    Named.SetMapping(mapping);
    for (auto& entry : Named)
        if (entry.Value->Kind == KindChannel)
            static_cast<CChannel*>(entry.Value.get())->SetCaseMapping(mapping);
}
