#pragma once
// A channel's topic and modes as the server last told them. Pure: no window, no clock, no
// session; the caller hands in the server's mode classes with each change.
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// Which mode letters take an argument, from ISUPPORT CHANMODES and PREFIX.
struct ChannelModeClasses {
    QString A = QStringLiteral("beI");          // lists: an argument both ways, never kept as a setting
    QString B = QStringLiteral("k");            // settings: an argument both ways
    QString C = QStringLiteral("l");            // settings: an argument only when set
    QString D = QStringLiteral("imnpst");       // flags: never an argument
    QString PrefixModes = QStringLiteral("ov"); // member prefixes, highest first: a nick both ways
    QString PrefixChars = QStringLiteral("@+"); // their symbols, in the same order

    // A class string past this is cut: every letter of a change is looked up in them.
    static constexpr qsizetype ClassChars = 64;
    static constexpr qsizetype PrefixLimit = 32; // one bit per prefix in a member's record

    enum class Kind { List, Setting, SetOnly, Flag, Prefix };
    // A PREFIX letter is a member mode even when a CHANMODES class names it too. A letter no
    // class names reads as a flag (class D): a guessed argument would be taken from the letters
    // after it, while a flag leaves every announced letter its own argument.
    Kind KindOf(QChar letter) const;
    bool TakesArgument(QChar letter, bool adding) const;

    // "beI,k,l,imnpst"; classes past the fourth are left out, so their letters read as flags.
    void SetChanModes(QStringView value);
    // "(ov)@+"; empty means no prefixes. False, keeping what was known, when not understood.
    bool SetPrefix(QStringView value);
};

// A member gaining or losing a prefix mode: the caller's member list applies it.
struct MemberModeChange {
    QString Nick;
    QChar Mode;
    bool Set = true;
    bool operator==(const MemberModeChange&) const = default;
};

// One MODE (or 324) as read. Arguments are taken strictly left to right by the letters that
// take one, so a missing argument can only be missing at the end and never moves the
// arguments of the letters before it.
struct ModeChangeResult {
    QList<MemberModeChange> Members; // PREFIX letters, in the order given
    int Missing = 0;                 // letters that needed an argument and found none (or an empty one)
    int Unused = 0;                  // arguments that no letter took
    bool Cut = false;                // a bound left part of the change out
};

class CChannelModes {
public:
    static constexpr int ChangeLimit = 100;         // letters read from one change; the rest are left alone
    static constexpr int KeptLimit = 64;            // settings kept at once; a new letter past it is left out
    static constexpr qsizetype ArgumentChars = 256; // a kept argument is cut to this
    static constexpr qsizetype NickChars = 100;     // a member mode's nick is cut to this

    // A MODE change such as "+ntk-l" with its arguments ("key"). A letter that needs an argument
    // and has none is not applied, except that "-k" without its key still unsets k (the old key
    // is not needed to know it is gone). Missing, Unused and Cut say what did not fit.
    ModeChangeResult Apply(QStringView changes, const QStringList& arguments, const ChannelModeClasses& classes);
    // 324 (RPL_CHANNELMODEIS): the modes are these and no others.
    ModeChangeResult Replace(QStringView modes, const QStringList& arguments, const ChannelModeClasses& classes);

    bool Has(QChar mode) const;
    // The argument of a set B or C letter; empty when unset or a flag.
    QString Argument(QChar mode) const;
    // "+ntkl key 50": the letters in the order they were set, then the arguments of those that
    // have one in the same order. Empty when no mode is set. At most KeptLimit letters and
    // KeptLimit arguments of ArgumentChars each.
    QString ModeString() const;
    int Count() const { return int(Settings.size()); }
    void Clear() { Settings.clear(); }

private:
    struct Setting {
        QChar Mode;
        QString Argument; // never empty for B and C letters
    };
    void Set(QChar mode, QStringView argument, ModeChangeResult& result);
    void Unset(QChar mode);

    QList<Setting> Settings;
};

struct ChannelTopic {
    static constexpr qsizetype TextChars = 1024;
    static constexpr qsizetype SetterChars = 512;

    QString Text;     // empty: no topic
    QString Setter;   // as the server gave it: a nick or nick!user@host; empty when not told
    quint64 Time = 0; // seconds since 1970; 0 when not told
};

// What is known of one channel the client is in.
struct ChannelState {
    ChannelTopic Topic;
    CChannelModes Modes;
    quint64 Created = 0; // 329 (RPL_CREATIONTIME), seconds since 1970; 0 until told
};
