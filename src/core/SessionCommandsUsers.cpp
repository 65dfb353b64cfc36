// Commands about people and windows: away, notices and CTCP, the ignore list, close and clear.
#include "core/SessionCommands.h"

#include "core/SendingClock.h"

#include <QDateTime>

// Carries out commands about the user's presence, messages to others, windows and the ignore list.
// Those that send register the expected answer first; notices and CTCP requests are then echoed
// locally if there is a connection. The ignore list lives as text in Settings.IgnoreList, and
// Ignores keeps a parsed copy beside the text it came from. CmdIgnore and CmdUnignore change a
// copy of that list and hand it to StoreIgnores, which updates setting and cache together.
void CSession::CmdAway(const CommandArgs& args)
{
    // 305 or 306 answers it; neither names anything but the user.
    ExpectReplies({QStringLiteral("AWAY")});
    Send(irc::Away(args.Text));
}

void CSession::CmdBack(const CommandArgs&)
{
    // The same key as in CmdAway, since AWAY without text is how IRC marks a user as back.
    ExpectReplies({QStringLiteral("AWAY")});
    Send(irc::Away());
}

void CSession::CmdNotice(const CommandArgs& args)
{
    const QString target = args.Token(0);
    const QString text = args.TextAfter(1);
    if (target.isEmpty() || text.isEmpty()) {
        ShowUsage(args.Word);
        return;
    }
    ExpectReplies({target, QStringLiteral("NOTICE")});
    Send(irc::Notice(target, text));
    // Without a connection Send only reports that, and an echo would look like a notice that went
    // out.
    if (IsConnected())
        ShowHere(QStringLiteral("-> -") + target + QStringLiteral("- ") + text, LineKind::Notice);
}

void CSession::CmdCtcp(const CommandArgs& args)
{
    const QString nick = args.Token(0);
    // Upper case, so a typed "ping" also matches the PING test below and gets its time.
    const QString command = args.Token(1).toUpper();
    if (nick.isEmpty() || command.isEmpty()) {
        ShowUsage(args.Word);
        return;
    }
    QString argument = args.TextAfter(2);
    // A PING carries the time it left, so its answer tells the round trip.
    if (command == QLatin1String("PING") && argument.isEmpty())
        argument = QString::number(QDateTime::currentMSecsSinceEpoch());
    const CIrcCommand request = irc::CtcpRequest(nick, command, argument);
    // Checked before ExpectReplies, so a request that cannot be sent leaves no expected answer
    // behind.
    if (!request.IsValid()) {
        ShowHere(request.Problem());
        return;
    }
    // The answer is a NOTICE from that nick; the key keeps it apart from a WHOIS of the nick.
    ExpectReplies({nick, QStringLiteral("CTCP ") + nick});
    Send(request);
    if (IsConnected())
        ShowHere(QStringLiteral("-> [") + nick + QStringLiteral("] ") + command
                     + (argument.isEmpty() ? QString() : QLatin1Char(' ') + argument),
                 LineKind::Ctcp);
}

void CSession::CmdClose(const CommandArgs&)
{
    CConversation* window = InputTarget;
    // Also rules out a null target, which the code below dereferences.
    if (!window || window->Kind == KindPlain) {
        ShowHere(QStringLiteral("Status and Debug stay open: /disconnect ends the connection."));
        return;
    }
    // A channel closes with the server's PART echo; without a connection at once.
    if (window->Kind == KindChannel && IsConnected())
        PartChannel(window->Name);
    else
        CloseConversation(window);
}

void CSession::CmdClear(const CommandArgs&)
{
    if (InputTarget && InputTarget->View)
        InputTarget->View->ClearLines();
}

// Returns the cache itself, not a copy: a later re-read or StoreIgnores replaces its contents, so
// callers that change the list copy it first.
const CIgnoreList& CSession::Ignores()
{
    // Read again only when the setting's text has changed (another window, /set, Options).
    if (!IgnoreCacheRead || IgnoreCacheText != Settings.IgnoreList) {
        IgnoreCache = CIgnoreList::FromSetting(Settings.IgnoreList);
        IgnoreCacheText = Settings.IgnoreList;
        // Until this is set, the list is read whatever the two texts say.
        IgnoreCacheRead = true;
    }
    return IgnoreCache;
}

bool CSession::IsIgnored(const QString& source, unsigned type)
{
    // The usual empty list is answered without parsing or matching.
    if (Settings.IgnoreList.isEmpty())
        return false;
    return Ignores().Ignores(source, type, CaseMap);
}

// The new list takes effect before it is saved, so a failed save costs only its permanence.
// Setting the cache, its text and the flag together spares the next Ignores call from parsing the
// text just written.
void CSession::StoreIgnores(const CIgnoreList& list)
{
    Settings.IgnoreList = list.ToSetting();
    IgnoreCache = list;
    IgnoreCacheText = Settings.IgnoreList;
    IgnoreCacheRead = true;
    if (!SaveSetting(QStringLiteral("IgnoreList")))
        ShowHere(QStringLiteral("The ignore list holds for now, but it could not be saved in the settings file."),
                 LineKind::Error);
}

void CSession::CmdIgnore(const CommandArgs& args)
{
    if (args.Token(0).isEmpty()) {
        const auto& entries = Ignores().Entries();
        if (entries.empty()) {
            ShowHere(QStringLiteral("The ignore list is empty."));
            return;
        }
        ShowHere(QStringLiteral("Ignoring:"));
        for (const IgnoreEntry& entry : entries)
            ShowHere(QStringLiteral("  ") + entry.Mask + QStringLiteral(" (") + CIgnoreList::TypesText(entry.Types)
                     + QLatin1Char(')'));
        return;
    }
    const QString mask = CIgnoreList::FullMask(args.Token(0));
    unsigned types = ignore::All;
    QString bad;
    // One unknown word stops the whole command before the list is touched: "/ignore bob msgs foo"
    // adds nothing, not even msgs.
    if (!CIgnoreList::ReadTypes(args.TokensFrom(1), &types, &bad)) {
        ShowHere(QStringLiteral("Not a kind of line to ignore: ") + bad.left(60)
                 + QStringLiteral(" (msgs, notices, ctcps, invites or all)"));
        return;
    }
    // A copy, so an Add that fails leaves the list in force as it was.
    CIgnoreList list = Ignores();
    if (!list.Add(mask, types)) {
        ShowHere(QStringLiteral("The ignore list is full: /unignore someone first."));
        return;
    }
    StoreIgnores(list);
    ShowHere(QStringLiteral("Ignoring ") + mask + QStringLiteral(" (") + CIgnoreList::TypesText(types)
             + QLatin1Char(')'));
}

void CSession::CmdUnignore(const CommandArgs& args)
{
    if (args.Token(0).isEmpty()) {
        ShowUsage(args.Word);
        return;
    }
    // Completed by the same FullMask as in CmdIgnore, so the text that added an entry also finds
    // it again.
    const QString mask = CIgnoreList::FullMask(args.Token(0));
    CIgnoreList list = Ignores();
    // When nothing matches, neither the setting nor the settings file is written.
    if (!list.Remove(mask)) {
        ShowHere(mask + QStringLiteral(" is not on the ignore list (/ignore shows it)."));
        return;
    }
    StoreIgnores(list);
    ShowHere(QStringLiteral("No longer ignoring ") + mask);
}
