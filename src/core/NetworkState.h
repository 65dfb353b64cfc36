#pragma once
// What the protocol has told about a network: the users the client shares a channel with (and
// the client itself), which channels they are in, and each channel's topic and modes. Received
// lines update it first (CNetworkState::Apply) and are described afterwards. Pure: no window,
// no clock, no socket; every lookup by name goes through the server's case mapping.
#include "core/CaseMappedMap.h"
#include "core/ChannelModes.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

struct IrcMessage;

enum class AccountState : quint8 {
    Unknown,   // not told
    LoggedOut, // the server said "*"
    LoggedIn,  // Account holds the name
};

// One user as last seen; an empty text means "not known".
struct UserInfo {
    static constexpr qsizetype NickChars = 100; // a longer nick is not kept at all
    static constexpr qsizetype UserChars = 100;
    static constexpr qsizetype HostChars = 255;
    static constexpr qsizetype AccountChars = 100;
    static constexpr qsizetype RealNameChars = 256;
    static constexpr qsizetype AwayChars = 512;

    QString Nick; // as last spelled by the server
    QString User;
    QString Host;
    QString Account; // only when LoggedIn
    AccountState Login = AccountState::Unknown;
    bool Away = false;
    QString AwayMessage; // empty when back, or away without a known message
    QString RealName;
};

// A source's parts: "nick!user@host", "nick@host" (no user part) or "nick". A server name
// ("irc.example.net": a '.' and neither '!' nor '@') gives an empty nick.
struct SourceParts {
    QStringView Nick, User, Host;
};
SourceParts SplitSource(QStringView source);

// Users by nick, with the channels each is in. A user is kept only while it shares an open
// channel with the client, so nothing the server sends about strangers (a private message,
// WHOIS, a JOIN to a channel the client is not in) can pile up: the client's own JOIN opens a
// channel, its PART, KICK or QUIT closes it, and a user left in no open channel is forgotten.
// The client's own record stays whatever channels it is in.
//
// Bounds: past UserLimit users, MembershipLimit memberships, ChannelLimit open channels or
// TextLimit characters of kept text, a new user, membership or channel is not kept (the rest
// keep working, and what leaves frees room); a user, host, account, away message or real name
// that would take the kept text past TextLimit is dropped to "not known". An account, away
// message or real name is kept only while the kept text stays within ExtraTextLimit, so a flood
// of them leaves room for the users themselves. TakeDropNotice says so once.
class CUserTable {
public:
    static constexpr int UserLimit = 200000;
    static constexpr qsizetype MembershipLimit = 1000000;
    static constexpr int ChannelLimit = 10000;
    static constexpr qsizetype ChannelChars = 200; // a longer channel name is not opened
    static constexpr qsizetype TextLimit = 16 * 1024 * 1024;
    static constexpr qsizetype ExtraTextLimit = TextLimit / 2;

    explicit CUserTable(CaseMapping mapping = CaseMapping::Rfc1459);
    CUserTable(const CUserTable&) = delete;
    CUserTable& operator=(const CUserTable&) = delete;

    // Everything, the own nick included (a new connection). The mapping stays.
    void Clear();
    CaseMapping Mapping() const { return Users.Mapping(); }
    // Refolds users and channels. Names that now fold alike are one: the one seen first keeps
    // its record and the other's channels join it.
    void SetMapping(CaseMapping mapping);

    // The client's nick (001). With a record already kept for another own nick, that record is
    // renamed; an empty nick changes nothing.
    void SetOwnNick(const QString& nick);
    QString OwnNick() const { return Own ? Own->Info.Nick : QString(); }
    bool IsOwn(QStringView nick) const;
    const UserInfo* OwnInfo() const { return Own ? &Own->Info : nullptr; }

    const UserInfo* Find(QStringView nick) const;
    int Size() const { return Users.Size(); }
    // Every kept nick, in the order first kept.
    QStringList Nicks() const;

    // The channel's state while it is open, else null.
    ChannelState* Channel(QStringView channel);
    const ChannelState* Channel(QStringView channel) const;
    // The open channels, in the order they were opened, as first spelled.
    QStringList OpenChannels() const;
    // The channels a user is in, in the order joined, as first spelled.
    QStringList ChannelsOf(QStringView nick) const;
    // The members of an open channel, in no particular order.
    QStringList MembersOf(QStringView channel) const;
    qsizetype MembershipCount() const { return Memberships; }
    qsizetype TextCount() const { return Chars; }

    // JOIN, or a name of NAMES (userhost-in-names gives nick!user@host). The own nick opens
    // the channel; any other nick only enters a channel already open. False when not kept.
    bool Join(QStringView source, QStringView channel);
    // The names of a NAMES line into a channel already open, the channel looked up once.
    void JoinNames(const QList<QStringView>& sources, QStringView channel);
    // PART or KICK. The own nick closes the channel.
    void Part(QStringView nick, QStringView channel);
    // The client is out of the channel: every membership of it goes.
    void CloseChannel(QStringView channel);
    // QUIT: the channels the user was in (in the order joined), before it is forgotten. The own
    // nick closes every channel and keeps only its own record.
    QStringList Quit(QStringView nick);
    // NICK: the renamed user's channels. A record already kept under the new nick is stale (the
    // server gave the nick away) and is forgotten first, even the own one. A new nick past
    // NickChars cannot be kept: the user is forgotten.
    QStringList Rename(QStringView oldNick, QStringView newNick);

    // Updates of a kept user; a nick not kept is left alone.
    // Any line's source, CHGHOST, 311, 352: an empty part changes nothing.
    void SetUserHost(QStringView nick, QStringView user, QStringView host);
    // ACCOUNT, extended-join, the account tag, 330: "*" means logged out; empty changes nothing.
    void SetAccount(QStringView nick, QStringView account);
    // Away with a message (or none known), or back; back clears the message.
    void SetAway(QStringView nick, bool away, QStringView message = {});
    // 306 and 305 say nothing of the message: 306 keeps one already known.
    void SetOwnAway(bool away);
    void SetRealName(QStringView nick, QStringView realName);

    // True once after something was left out for a bound, until Clear.
    bool TakeDropNotice();

private:
    struct Slot;
    struct JoinedChannels {
        std::vector<std::pair<Slot*, quint64>> Items;
        bool isEmpty() const { return Items.empty(); }
        qsizetype size() const { return qsizetype(Items.size()); }
        void insert(Slot* slot, quint64 serial)
        {
            if (std::none_of(Items.begin(), Items.end(), [slot](const auto& item) { return item.first == slot; }))
                Items.emplace_back(slot, serial);
        }
        // The serial of the join, 0 when not joined.
        quint64 take(Slot* slot)
        {
            const auto it = std::find_if(Items.begin(), Items.end(),
                                         [slot](const auto& item) { return item.first == slot; });
            if (it == Items.end())
                return 0;
            const quint64 serial = it->second;
            Items.erase(it);
            return serial;
        }
        void remove(Slot* slot) { take(slot); }
    };
    struct Record {
        UserInfo Info;
        // Each channel with the serial of the join, for their order. A short list: most users
        // share a channel or two with the client, and a hash per user would cost a kilobyte.
        JoinedChannels Channels;
        qsizetype Chars = 0; // the characters of Info's texts, counted in TextLimit
    };
    struct Slot {
        QString Name;
        QSet<Record*> Members;
        ChannelState State;
    };

    Record* FindRecord(QStringView nick);
    const Record* FindRecord(QStringView nick) const;
    Slot* FindSlot(QStringView channel);
    const Slot* FindSlot(QStringView channel) const;
    Record* NewRecord(QStringView nick, bool own);
    bool AddMembership(Record* record, Slot* slot);
    // Join's work once the channel is found: the user made when new, entered, its user and host.
    bool Enter(QStringView source, Slot* slot);
    // Enters the slot under the serial of an earlier join (a merge), unless already in.
    void Transfer(Record* record, Slot* slot, quint64 serial);
    QStringList ChannelNames(const Record* record) const;
    void DropMembership(Record* record, Slot* slot);
    // The record and every membership of it.
    void Forget(Record* record);
    void CloseSlot(Slot* slot);
    // Cuts text to limit and stores it in the field, within TextLimit (ExtraTextLimit for the
    // account, away message and real name); false when dropped.
    bool Store(Record* record, QString UserInfo::*field, QStringView text, qsizetype limit);
    void MergeChannels();
    void MergeUsers();
    void NoteDrop() { Dropped = true; }

    CCaseMappedMap<Record> Users;
    CCaseMappedMap<Slot> Channels;
    Record* Own = nullptr;
    qsizetype Memberships = 0;
    quint64 Joins = 0; // serials of memberships
    qsizetype Chars = 0;
    bool Dropped = false;
    bool DropTold = false;
};

// What a line changed that its description needs and cannot read from the state afterwards.
struct StateChange {
    QStringList Channels;     // QUIT and NICK: the user's channels, in the order joined
    ModeChangeResult Mode;    // MODE on an open channel: the member prefix changes among the rest
    bool ChannelMode = false; // Mode was read
};

// The user table, the channels' topics and modes, and the ISUPPORT values they are read by.
class CNetworkState {
public:
    // A new connection: everything back to what holds before any 005.
    void Clear();
    // Takes one received line into the state; call it before the line is described. now is
    // the line's time in seconds since 1970 when it has no time tag.
    StateChange Apply(const IrcMessage& message, quint64 now);

    const CUserTable& Users() const { return UserTable; }
    CUserTable& Users() { return UserTable; }
    const ChannelState* Channel(QStringView channel) const { return UserTable.Channel(channel); }
    const ChannelModeClasses& Classes() const { return ModeClasses; }
    CaseMapping Mapping() const { return UserTable.Mapping(); }

private:
    void ApplySupport(const IrcMessage& message);
    void ApplyNames(const IrcMessage& message);
    void ApplyWho(const IrcMessage& message);

    CUserTable UserTable;
    ChannelModeClasses ModeClasses;
};
