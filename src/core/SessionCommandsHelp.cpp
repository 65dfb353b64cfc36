// The /help texts: one line per command, what to type and what it does.
#include "core/SessionCommands.h"

namespace {
// Keeps the help texts in one table that serves both /help and the usage hints other handlers show
// for missing arguments, so the two cannot differ. FindHelp turns a typed word into a pointer to
// its table entry, or null; ShowUsage and CmdHelp print that entry's line. Without an argument,
// CmdHelp skips the lookup and prints the whole table in order.
struct HelpEntry {
    // Lower case and without the slash, because FindHelp compares it exactly.
    const char* Word;
    // Shown as it stands, or after "Usage: ", so it has to begin with the command itself.
    const char* Line;
};
// The order here is the order /help prints. The texts are read as Latin-1, so characters outside
// it would come out wrong. A command without an entry gets no usage hint.
const HelpEntry HelpLines[] = {
    {"connect", "/connect - connect to the server"},
    {"disconnect", "/disconnect - close the connection"},
    {"server", "/server host [port] - connect this server window to another server"},
    {"serversecure", "/serversecure host [port] - the same over TLS"},
    {"newserver", "/newserver - open another server window"},
    {"join", "/join #channel [key] - join a channel (also /j)"},
    {"part", "/part [#channel] [reason] - leave a channel"},
    {"close", "/close - leave this channel, or close this query"},
    {"query", "/query nick [text] - open a private conversation (also /q)"},
    {"msg", "/msg target text - send a message without opening a window"},
    {"notice", "/notice target text - send a notice"},
    {"me", "/me text - an action in this channel or query"},
    {"ctcp", "/ctcp nick command [arguments] - send a CTCP request (VERSION, PING, TIME)"},
    {"nick", "/nick name - change your nick"},
    {"away", "/away [text] - mark yourself away; without text, back"},
    {"back", "/back - you are no longer away"},
    {"whois", "/whois nick - who is that (also /w); /whois nick nick also tells the idle time"},
    {"topic", "/topic [#channel] [text] - show the topic, or set it"},
    {"names", "/names [#channel] - who is in the channel"},
    {"list", "/list [mask] - list the server's channels in a window of their own"},
    {"invite", "/invite nick [#channel] - invite someone to this or another channel"},
    {"kick", "/kick nick [reason] - put someone out of this channel"},
    {"ban", "/ban nick|mask... - ban from this channel (a nick bans its host)"},
    {"unban", "/unban nick|mask... - lift bans in this channel"},
    {"op", "/op nick... - give channel operator status"},
    {"deop", "/deop nick... - take channel operator status"},
    {"voice", "/voice nick... - give voice"},
    {"devoice", "/devoice nick... - take voice"},
    {"mode", "/mode [target] modes - set modes; +x or -x applies to this channel"},
    {"ignore", "/ignore [mask [msgs notices ctcps invites all]] - drop what someone sends; alone, the list"},
    {"unignore", "/unignore mask - hear from someone again"},
    {"notify", "/notify nick - watch for a nick coming online"},
    {"unnotify", "/unnotify nick - stop watching a nick"},
    {"clear", "/clear - empty this window (the log keeps everything)"},
    {"quit", "/quit [message] - leave the server"},
    {"raw", "/raw line - send a line to the server as it is (also /quote)"},
    {"set", "/set key value - change a setting until the program ends"},
    {"debug", "/debug - show or hide the Debug button"},
    {"wintitle", "/wintitle text - set the window title"},
    {"hallo", "/hallo - say hello to the program"},
    {"help", "/help [command] - this list, or one command"},
};

// Expects a lower-cased word: CommandArgs::Word already is, and CmdHelp lowers its token. The word
// is taken by value because it is rewritten on the way. The result points into the static table,
// so nobody frees it.
const HelpEntry* FindHelp(QString word)
{
    // Lets "/help /join" work like "/help join"; one slash is removed, no more.
    if (word.startsWith(QLatin1Char('/')))
        word.remove(0, 1);
    static const struct {
        const char* Alias;
        const char* Word;
    } aliases[] = {{"j", "join"}, {"q", "query"}, {"w", "whois"}, {"quote", "raw"}};
    // The loop runs on after a match, which is harmless as long as no alias leads to another
    // alias. "/w" becomes "w", then "whois", and finds the whois entry.
    for (const auto& a : aliases)
        if (word == QLatin1String(a.Alias))
            word = QLatin1String(a.Word);
    for (const HelpEntry& entry : HelpLines)
        if (word == QLatin1String(entry.Word))
            return &entry;
    return nullptr;
}
} // namespace

// Shows nothing for a word without an entry, so callers need not check first. An alias shows the
// line of its full command: a usage hint for "j" speaks of /join.
void CSession::ShowUsage(const QString& word)
{
    if (const HelpEntry* entry = FindHelp(word))
        ShowHere(QStringLiteral("Usage: ") + QString::fromLatin1(entry->Line));
}

void CSession::CmdHelp(const CommandArgs& args)
{
    const QString word = args.Token(0).toLower();
    if (word.isEmpty()) {
        for (const HelpEntry& entry : HelpLines)
            ShowHere(QString::fromLatin1(entry.Line));
        return;
    }
    // An unknown word is repeated in lower case and cut to SettingStringLimit characters, so a
    // long paste does not flood the window.
    if (const HelpEntry* entry = FindHelp(word))
        ShowHere(QString::fromLatin1(entry->Line));
    else
        ShowHere(QStringLiteral("Command not found: ") + word.left(SettingStringLimit));
}
