// Any received lines into the network state: no crash, no hang, and the table stays whole:
// every kept user shares a channel (or is the client), the memberships agree from both sides
// and the text count is the sum of the texts kept.
#include "FuzzSupport.h"
#include "core/IrcMessage.h"
#include "core/NetworkState.h"

#include <cstdlib>

namespace {

void Check(const CNetworkState& state)
{
    const CUserTable& users = state.Users();
    qsizetype memberships = 0;
    qsizetype chars = 0;
    for (const QString& nick : users.Nicks()) {
        const UserInfo* user = users.Find(nick);
        if (!user || user->Nick != nick)
            abort();
        const qsizetype channels = users.ChannelsOf(nick).size();
        if (channels == 0 && !users.IsOwn(nick))
            abort();
        if (user->Login != AccountState::LoggedIn && !user->Account.isEmpty())
            abort();
        memberships += channels;
        chars += user->Nick.size() + user->User.size() + user->Host.size() + user->Account.size()
                 + user->AwayMessage.size() + user->RealName.size();
    }
    if (memberships != users.MembershipCount() || chars != users.TextCount())
        abort();
    qsizetype members = 0;
    for (const QString& channel : users.OpenChannels()) {
        members += users.MembersOf(channel).size();
        const ChannelState* state = users.Channel(channel);
        if (!state || state->Modes.Count() > CChannelModes::KeptLimit)
            abort();
        if (state->Topic.Text.size() > ChannelTopic::TextChars)
            abort();
    }
    if (members != memberships)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CNetworkState state;
    const QStringList prelude = {QStringLiteral(":srv 001 me :hi"), QStringLiteral(":me!m@h JOIN #a"),
                                 QStringLiteral(":me!m@h JOIN #b")};
    for (const QString& line : prelude)
        state.Apply(IrcMessage::Parse(line), 1);
    const QString text = QString::fromUtf8(FuzzBytes(data, size));
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        state.Apply(IrcMessage::Parse(line), 1);
        Check(state);
    }
    return 0;
}
