// The line parser alone, on lines as servers send them. Target: under 1 us per typical line.
#include "core/IrcMessage.h"

#include <benchmark/benchmark.h>

namespace {

// The sample lines are built before main, so no conversion to QString is timed.
const QString Privmsg = QStringLiteral(
    ":nick!~user@host-12-34.example.net PRIVMSG #channel :Hello there, how is everyone today?");
// Three message tags come before the source, adding a section the plain message lacks.
const QString Tagged = QStringLiteral(
    "@time=2026-12-22T06:25:09.123Z;account=nick;msgid=AbCdEf123 :nick!~user@host.example.net PRIVMSG #channel :tagged hello");
const QString Names = QStringLiteral(
    ":irc.example.net 353 me = #channel :@op1 @op2 +voice1 +voice2 alice bob carol dave erin frank grace heidi ivan judy");
// Eleven parameters: the nick, nine tokens and the trailing text, against two for the plain
// message.
const QString Support = QStringLiteral(
    ":irc.example.net 005 me CHANLIMIT=#:250 MAXLIST=bqeI:100 PREFIX=(qaohv)~&@%+ CHANTYPES=# NETWORK=Example "
    "CASEMAPPING=rfc1459 NICKLEN=30 CHANNELLEN=64 CHANMODES=IXZbegw,k,FHJLfjl,BCDMNOPRSTcimnprstuz :are supported by this server");
const QString Ping = QStringLiteral("PING :irc.example.net");
// No parameter starts with a colon, so all four are split at spaces.
const QString Mode = QStringLiteral(":op!o@h MODE #channel +ov-l alice bob");

void Parse(benchmark::State& state, const QString& line)
{
    for (auto _ : state) {
        IrcMessage m = IrcMessage::Parse(line);
        // Keeps the otherwise unused result alive, so the optimizer cannot drop the parse.
        benchmark::DoNotOptimize(m);
    }
    // One line per iteration, so items per second reads as lines per second.
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// The second argument names the case in the report and in filters, as in Parse/privmsg.
BENCHMARK_CAPTURE(Parse, privmsg, Privmsg);
BENCHMARK_CAPTURE(Parse, tagged_privmsg, Tagged);
BENCHMARK_CAPTURE(Parse, names_353, Names);
BENCHMARK_CAPTURE(Parse, isupport_005, Support);
BENCHMARK_CAPTURE(Parse, ping, Ping);
BENCHMARK_CAPTURE(Parse, mode, Mode);

BENCHMARK_MAIN();
