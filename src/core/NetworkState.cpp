/*
 * Keeps users and open channels in two maps, tied by memberships noted on both sides: a slot holds
 * its records, a record its slots with join serials. Joins come in through Enter, NewRecord and
 * AddMembership; departures go out through DropMembership, CloseSlot and Forget. Both sides and
 * Memberships must change together, and Chars must follow the kept text, because the limits are
 * checked against these counts. Records, slots and Own are linked by raw pointers, so links to an
 * entry are cut before it is erased.
 */
#include "core/NetworkState.h"

#include <algorithm>
#include <vector>

SourceParts SplitSource(QStringView source)
{
    SourceParts parts;
    const qsizetype bang = source.indexOf(QLatin1Char('!'));
    // The search starts after the '!', so an '@' inside the nick does not count: "a@b!c@d" gives
    // nick "a@b", user "c", host "d".
    const qsizetype at = source.indexOf(QLatin1Char('@'), bang < 0 ? 0 : bang + 1);
    if (bang < 0 && at < 0) {
        if (!source.contains(QLatin1Char('.')))
            parts.Nick = source;
        return parts;
    }
    parts.Nick = source.first(bang >= 0 ? bang : at);
    // In "nick!user@host" the '!' is at 4 and the '@' at 9, so the user takes 9 - 4 - 1 = 4
    // characters; without an '@' it runs to the end.
    if (bang >= 0)
        parts.User = source.sliced(bang + 1, (at >= 0 ? at : source.size()) - bang - 1);
    if (at >= 0)
        parts.Host = source.sliced(at + 1);
    return parts;
}

CUserTable::CUserTable(CaseMapping mapping)
    : Users(mapping)
    , Channels(mapping)
{
}

void CUserTable::Clear()
{
    Users.Clear();
    Channels.Clear();
    Own = nullptr;
    Memberships = 0;
    Joins = 0;
    Chars = 0;
    Dropped = false;
    DropTold = false;
}

void CUserTable::SetMapping(CaseMapping mapping)
{
    if (mapping == Users.Mapping())
        return;
    Users.SetMapping(mapping);
    Channels.SetMapping(mapping);
    // Both maps are refolded before merging, since the merges find the surviving entry by looking
    // a name up under the new mapping.
    MergeChannels();
    MergeUsers();
}

// A channel whose name now folds like an earlier one's: its members join the earlier one.
void CUserTable::MergeChannels()
{
    for (auto it = Channels.begin(); it != Channels.end();) {
        Slot* shadow = &it->Value;
        Slot* holder = Channels.Find(it->Name);
        if (holder == shadow) {
            ++it;
            continue;
        }
        for (Record* record : std::as_const(shadow->Members)) {
            // The record lets go of the shadow slot before that slot is erased. A user in both
            // channels loses one membership from the count, as Transfer then adds nothing.
            const quint64 serial = record->Channels.take(shadow);
            --Memberships;
            Transfer(record, holder, serial);
        }
        it = Channels.Erase(it);
    }
}

// Likewise for users: the later record's channels go to the earlier one.
void CUserTable::MergeUsers()
{
    for (auto it = Users.begin(); it != Users.end();) {
        Record* shadow = &it->Value;
        Record* holder = Users.Find(it->Name);
        if (holder == shadow) {
            ++it;
            continue;
        }
        for (const auto& [slot, serial] : shadow->Channels.Items) {
            slot->Members.remove(shadow);
            --Memberships;
            Transfer(holder, slot, serial);
        }
        // The shadow's own details are not merged, so its whole text leaves the count.
        Chars -= shadow->Chars;
        // Own must move to the surviving record before the erase, or it would point at a destroyed
        // one.
        if (shadow == Own)
            Own = holder;
        it = Users.Erase(it);
    }
}

void CUserTable::SetOwnNick(const QString& nick)
{
    if (nick.isEmpty())
        return;
    if (Own) {
        Rename(Own->Info.Nick, nick);
        return;
    }
    Record* record = FindRecord(nick);
    // A user already known under this nick becomes the own record with its channels and details; a
    // nick longer than NickChars leaves Own null.
    Own = record ? record : NewRecord(nick, true);
}

bool CUserTable::IsOwn(QStringView nick) const
{
    return Own && SameName(Own->Info.Nick, nick, Users.Mapping());
}

CUserTable::Record* CUserTable::FindRecord(QStringView nick)
{
    // No longer nick is ever stored, so an overlong one is answered without a lookup.
    return nick.isEmpty() || nick.size() > UserInfo::NickChars ? nullptr : Users.Find(nick);
}

const CUserTable::Record* CUserTable::FindRecord(QStringView nick) const
{
    return const_cast<CUserTable*>(this)->FindRecord(nick);
}

CUserTable::Slot* CUserTable::FindSlot(QStringView channel)
{
    return channel.isEmpty() || channel.size() > ChannelChars ? nullptr : Channels.Find(channel);
}

const CUserTable::Slot* CUserTable::FindSlot(QStringView channel) const
{
    return const_cast<CUserTable*>(this)->FindSlot(channel);
}

// The result points into the table and holds only while the user is kept.
const UserInfo* CUserTable::Find(QStringView nick) const
{
    const Record* record = FindRecord(nick);
    return record ? &record->Info : nullptr;
}

ChannelState* CUserTable::Channel(QStringView channel)
{
    Slot* slot = FindSlot(channel);
    return slot ? &slot->State : nullptr;
}

const ChannelState* CUserTable::Channel(QStringView channel) const
{
    return const_cast<CUserTable*>(this)->Channel(channel);
}

QStringList CUserTable::Nicks() const
{
    QStringList nicks;
    for (const auto& entry : Users)
        nicks.append(entry.Value.Info.Nick);
    return nicks;
}

QStringList CUserTable::OpenChannels() const
{
    QStringList names;
    for (const auto& entry : Channels)
        names.append(entry.Value.Name);
    return names;
}

QStringList CUserTable::ChannelsOf(QStringView nick) const
{
    const Record* record = FindRecord(nick);
    return record ? ChannelNames(record) : QStringList();
}

QStringList CUserTable::ChannelNames(const Record* record) const
{
    std::vector<std::pair<quint64, const Slot*>> joined;
    joined.reserve(size_t(record->Channels.size()));
    for (const auto& [slot, serial] : record->Channels.Items)
        joined.emplace_back(serial, slot);
    // The list is not always in join order, because a merge appends older serials: serials 7 and 3
    // come out as 3, 7. Serials are unique, so the slot pointers never decide.
    std::sort(joined.begin(), joined.end());
    QStringList names;
    names.reserve(qsizetype(joined.size()));
    for (const auto& [serial, slot] : joined)
        names.append(slot->Name);
    return names;
}

QStringList CUserTable::MembersOf(QStringView channel) const
{
    QStringList nicks;
    if (const Slot* slot = FindSlot(channel))
        for (const Record* record : slot->Members)
            nicks.append(record->Info.Nick);
    return nicks;
}

// Returns null for an empty or overlong nick, at a limit, or when the map does not insert; callers
// must check. The new record is in no channel yet, so the caller has to enter it or forget it.
CUserTable::Record* CUserTable::NewRecord(QStringView nick, bool own)
{
    if (nick.isEmpty() || nick.size() > UserInfo::NickChars)
        return nullptr;
    // The own record is one, and needed for every channel: no bound refuses it.
    if (!own && (Users.Size() >= UserLimit || Chars + nick.size() > TextLimit)) {
        NoteDrop();
        return nullptr;
    }
    const QString name = nick.toString();
    Record* record = Users.Insert(name, Record());
    if (!record)
        return nullptr;
    record->Info.Nick = name;
    // The record keeps its own share of Chars, so Forget can give it back in one subtraction.
    record->Chars = name.size();
    Chars += name.size();
    return record;
}

bool CUserTable::AddMembership(Record* record, Slot* slot)
{
    // A repeated join succeeds without a new serial, so the channel keeps its place in the user's
    // order.
    if (slot->Members.contains(record))
        return true;
    if (record != Own && Memberships >= MembershipLimit) {
        NoteDrop();
        return false;
    }
    slot->Members.insert(record);
    // Counting before use makes the first serial 1, which leaves 0 free for take to mean "not
    // joined".
    record->Channels.insert(slot, ++Joins);
    ++Memberships;
    return true;
}

// No limit is checked: the merges take a membership off the count before calling, so the total
// cannot grow.
void CUserTable::Transfer(Record* record, Slot* slot, quint64 serial)
{
    if (slot->Members.contains(record))
        return;
    slot->Members.insert(record);
    record->Channels.insert(slot, serial);
    ++Memberships;
}

void CUserTable::DropMembership(Record* record, Slot* slot)
{
    if (!slot->Members.remove(record))
        return;
    record->Channels.remove(slot);
    --Memberships;
}

void CUserTable::Forget(Record* record)
{
    const auto joined = record->Channels.Items;
    for (const auto& [slot, serial] : joined) {
        slot->Members.remove(record);
        --Memberships;
        if (slot->Members.isEmpty()) {
            // The name is copied because the slot that owns it is destroyed during the removal.
            const QString name = slot->Name;
            Channels.Remove(name);
        }
    }
    Chars -= record->Chars;
    if (record == Own)
        Own = nullptr;
    const QString nick = record->Info.Nick;
    Users.Remove(nick);
}

void CUserTable::CloseSlot(Slot* slot)
{
    // The members are copied out first, since the slot is gone before they are checked. With three
    // members, one of them in another channel too and one the own record, Memberships falls by 3
    // and one user is forgotten.
    const QList<Record*> members = slot->Members.values();
    for (Record* record : members)
        record->Channels.remove(slot);
    Memberships -= members.size();
    const QString name = slot->Name;
    Channels.Remove(name);
    // Only users in no channel at all are forgotten, so no other channel closes here.
    for (Record* record : members)
        if (record != Own && record->Channels.isEmpty())
            Forget(record);
}

bool CUserTable::Join(QStringView source, QStringView channel)
{
    // FindSlot gives null both for a bad name and for a channel not open, so bad names are refused
    // here before they could open one.
    if (channel.isEmpty() || channel.size() > ChannelChars)
        return false;
    Slot* slot = FindSlot(channel);
    if (!slot) {
        // Only the user's own join opens a channel.
        if (!Own || FindRecord(SplitSource(source).Nick) != Own)
            return false;
        if (Channels.Size() >= ChannelLimit) {
            NoteDrop();
            return false;
        }
        const QString name = channel.toString();
        slot = Channels.Insert(name, Slot());
        slot->Name = name;
    }
    // A slot just opened does not stay empty: its joiner is the own record, which exists and is
    // exempt from MembershipLimit.
    return Enter(source, slot);
}

void CUserTable::JoinNames(const QList<QStringView>& sources, QStringView channel)
{
    if (Slot* slot = FindSlot(channel)) {
        // Repeated names only make this reservation larger than needed; Enter does not count them
        // twice.
        slot->Members.reserve(slot->Members.size() + sources.size());
        for (const QStringView source : sources)
            Enter(source, slot);
    }
}

bool CUserTable::Enter(QStringView source, Slot* slot)
{
    const SourceParts parts = SplitSource(source);
    Record* record = FindRecord(parts.Nick);
    const bool created = !record;
    if (created && !(record = NewRecord(parts.Nick, false)))
        return false;
    // Membership comes before the details, and a user made just now is forgotten again when it is
    // refused, so nobody stays without a channel.
    if (!AddMembership(record, slot)) {
        if (created)
            Forget(record);
        return false;
    }
    if (!parts.User.isEmpty())
        Store(record, &UserInfo::User, parts.User, UserInfo::UserChars);
    if (!parts.Host.isEmpty())
        Store(record, &UserInfo::Host, parts.Host, UserInfo::HostChars);
    return true;
}

void CUserTable::Part(QStringView nick, QStringView channel)
{
    Slot* slot = FindSlot(channel);
    Record* record = FindRecord(nick);
    if (!slot || !record)
        return;
    if (record == Own) {
        CloseSlot(slot);
        return;
    }
    DropMembership(record, slot);
    // Forget runs only when the record has no channels left, so it cannot close this slot, and the
    // check below may still use it.
    if (record->Channels.isEmpty())
        Forget(record);
    if (slot->Members.isEmpty())
        CloseSlot(slot);
}

void CUserTable::CloseChannel(QStringView channel)
{
    if (Slot* slot = FindSlot(channel))
        CloseSlot(slot);
}

QStringList CUserTable::Quit(QStringView nick)
{
    Record* record = FindRecord(nick);
    if (!record)
        return {};
    // The names are collected first, as both ways out below remove the memberships they are read
    // from.
    QStringList channels = ChannelNames(record);
    if (record != Own) {
        Forget(record);
        return channels;
    }
    // Closing changes the map, so the loop runs over a copied list of names. CloseSlot spares the
    // own record.
    for (const QString& name : OpenChannels())
        CloseChannel(name);
    return channels;
}

QStringList CUserTable::Rename(QStringView oldNick, QStringView newNick)
{
    Record* record = FindRecord(oldNick);
    if (!record)
        return {};
    QStringList channels = ChannelNames(record);
    if (newNick.isEmpty())
        return channels;
    if (newNick.size() > UserInfo::NickChars) {
        Forget(record);
        return channels;
    }
    Record* stale = FindRecord(newNick);
    // A change of case only, "bob" to "Bob", finds the same record, which must not be forgotten.
    if (stale && stale != record)
        Forget(stale);
    const QString name = newNick.toString();
    // The map is rekeyed while Info.Nick still holds the old nick, which is the key to find it by.
    Users.Rename(record->Info.Nick, name);
    // Only the difference is counted: "bob" to "robert" adds 3, the way back takes 3 off.
    const qsizetype grow = name.size() - record->Info.Nick.size();
    record->Chars += grow;
    Chars += grow;
    record->Info.Nick = name;
    return channels;
}

// The field comes as a member pointer, so one routine serves all the texts and can tell user and
// host, which may fill TextLimit, from the rest, which stop at half of it.
bool CUserTable::Store(Record* record, QString UserInfo::*field, QStringView text, qsizetype limit)
{
    QString& value = record->Info.*field;
    const QStringView kept = text.first(std::min(text.size(), limit));
    if (kept == value)
        return true;
    const qsizetype grow = kept.size() - value.size();
    const bool extra = field != &UserInfo::User && field != &UserInfo::Host;
    // Only growth is checked, so a shorter text is stored even above the limit. With Chars at
    // 8388600, a first away message of 20 characters passes ExtraTextLimit (8388608) and is
    // dropped, while a host of 20 fits.
    if (grow > 0 && Chars + grow > (extra ? ExtraTextLimit : TextLimit)) {
        // The old value is cleared too, as it no longer holds; its characters are taken off before
        // clear makes the size 0.
        Chars -= value.size();
        record->Chars -= value.size();
        value.clear();
        NoteDrop();
        return false;
    }
    value = kept.toString();
    Chars += grow;
    record->Chars += grow;
    return true;
}

void CUserTable::SetUserHost(QStringView nick, QStringView user, QStringView host)
{
    Record* record = FindRecord(nick);
    if (!record)
        return;
    if (!user.isEmpty())
        Store(record, &UserInfo::User, user, UserInfo::UserChars);
    if (!host.isEmpty())
        Store(record, &UserInfo::Host, host, UserInfo::HostChars);
}

void CUserTable::SetAccount(QStringView nick, QStringView account)
{
    Record* record = FindRecord(nick);
    if (!record || account.isEmpty())
        return;
    if (account == QLatin1String("*")) {
        // Storing an empty text never grows the count, so this cannot be refused.
        Store(record, &UserInfo::Account, {}, 0);
        record->Info.Login = AccountState::LoggedOut;
        return;
    }
    const bool kept = Store(record, &UserInfo::Account, account, UserInfo::AccountChars);
    // A name dropped for space gives Unknown, so LoggedIn never stands with an empty Account.
    record->Info.Login = kept ? AccountState::LoggedIn : AccountState::Unknown;
}

void CUserTable::SetAway(QStringView nick, bool away, QStringView message)
{
    Record* record = FindRecord(nick);
    if (!record)
        return;
    record->Info.Away = away;
    // The Away flag stands even if the message is dropped, and being away without a message clears
    // an older one.
    Store(record, &UserInfo::AwayMessage, away ? message : QStringView(), UserInfo::AwayChars);
}

void CUserTable::SetOwnAway(bool away)
{
    if (!Own)
        return;
    // The flag is set directly because SetAway without a message would clear the one already
    // known.
    Own->Info.Away = away;
    if (!away)
        Store(Own, &UserInfo::AwayMessage, {}, 0);
}

void CUserTable::SetRealName(QStringView nick, QStringView realName)
{
    // Unlike SetUserHost, an empty text here clears the known name.
    if (Record* record = FindRecord(nick))
        Store(record, &UserInfo::RealName, realName, UserInfo::RealNameChars);
}

bool CUserTable::TakeDropNotice()
{
    // Dropped stays set after the notice, so DropTold is what keeps later calls silent.
    if (!Dropped || DropTold)
        return false;
    DropTold = true;
    return true;
}
