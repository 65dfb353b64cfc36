/*
 * Reads mode changes letter by letter and keeps the resulting settings in the order they were
 * first set. ChannelModeClasses, filled from the server's announced strings, decides whether a
 * letter consumes an argument; Apply follows that to walk letters and arguments side by side.
 * Settings change in place, while prefix letters go back to the caller in the result. The classes
 * must be current before Apply runs, since a wrong class shifts the arguments of later letters.
 */
#include "core/ChannelModes.h"

#include <algorithm>

ChannelModeClasses::Kind ChannelModeClasses::KindOf(QChar letter) const
{
    if (PrefixModes.contains(letter))
        return Kind::Prefix;
    if (A.contains(letter))
        return Kind::List;
    if (B.contains(letter))
        return Kind::Setting;
    if (C.contains(letter))
        return Kind::SetOnly;
    return Kind::Flag;
}

bool ChannelModeClasses::TakesArgument(QChar letter, bool adding) const
{
    switch (KindOf(letter)) {
    case Kind::Prefix:
    case Kind::List:
    case Kind::Setting:
        return true;
    case Kind::SetOnly:
        return adding;
    case Kind::Flag:
        return false;
    }
    return false;
}

void ChannelModeClasses::SetChanModes(QStringView value)
{
    QString* classes[] = {&A, &B, &C, &D};
    qsizetype from = 0;
    for (QString* target : classes) {
        // Past the end means there was no comma before this class, so its old letters go. For
        // "b,k" the start runs 0, 2, 4: A is "b", B is "k", C and D become empty. A start equal to
        // the size is a trailing comma and gives an empty class.
        if (from > value.size()) {
            target->clear();
            continue;
        }
        qsizetype comma = value.indexOf(QLatin1Char(','), from);
        if (comma < 0)
            comma = value.size();
        const QStringView letters = value.sliced(from, comma - from);
        *target = letters.first(std::min(letters.size(), ClassChars)).toString();
        from = comma + 1;
    }
}

bool ChannelModeClasses::SetPrefix(QStringView value)
{
    if (value.isEmpty()) {
        PrefixModes.clear();
        PrefixChars.clear();
        return true;
    }
    const qsizetype close = value.indexOf(QLatin1Char(')'));
    if (!value.startsWith(QLatin1Char('(')) || close < 0)
        return false;
    // Modes and symbols pair by index, so both are cut to the shorter side: "(ohv)@%" has close at
    // 4, giving min(3, 2, 32) = 2, hence "oh" and "@%". The bracket check above keeps close at 1
    // or more, so the count cannot be negative.
    const qsizetype count = std::min({close - 1, value.size() - close - 1, PrefixLimit});
    PrefixModes = value.sliced(1, count).toString();
    PrefixChars = value.sliced(close + 1, count).toString();
    return true;
}

ModeChangeResult CChannelModes::Apply(QStringView changes, const QStringList& arguments,
                                      const ChannelModeClasses& classes)
{
    ModeChangeResult result;
    qsizetype next = 0;
    // Null when the arguments have run out.
    auto takeArgument = [&]() -> const QString* { return next < arguments.size() ? &arguments[next++] : nullptr; };
    bool adding = true; // a change that starts with a letter adds
    int letters = 0;
    for (const QChar letter : changes) {
        if (letter == QLatin1Char('+') || letter == QLatin1Char('-')) {
            adding = letter == QLatin1Char('+');
            continue;
        }
        if (letter.isSpace())
            continue;
        // Signs and spaces do not count towards the limit. Arguments not reached when the loop
        // stops here are reported as Unused.
        if (++letters > ChangeLimit) {
            result.Cut = true;
            break;
        }
        const ChannelModeClasses::Kind kind = classes.KindOf(letter);
        // With "+ok-l" and the arguments "bob", "key": o takes "bob", k takes "key", and l takes
        // nothing because it is being removed.
        const QString* argument = classes.TakesArgument(letter, adding) ? takeArgument() : nullptr;
        // An empty argument is still consumed, so the next letter gets its own, but it counts as
        // missing.
        const bool usable = argument && !argument->isEmpty();
        switch (kind) {
        case ChannelModeClasses::Kind::Prefix:
            if (usable)
                result.Members.append({argument->first(std::min(argument->size(), NickChars)), letter, adding});
            else
                ++result.Missing;
            break;
        case ChannelModeClasses::Kind::List:
            // Ban, exception and invite lists are not kept.
            if (!usable)
                ++result.Missing;
            break;
        case ChannelModeClasses::Kind::Setting:
        case ChannelModeClasses::Kind::SetOnly:
            if (!adding) {
                if (kind == ChannelModeClasses::Kind::Setting && !usable)
                    ++result.Missing;
                Unset(letter);
            } else if (usable) {
                Set(letter, *argument, result);
            } else {
                ++result.Missing;
            }
            break;
        case ChannelModeClasses::Kind::Flag:
            if (adding)
                Set(letter, {}, result);
            else
                Unset(letter);
            break;
        }
    }
    result.Unused = int(arguments.size() - next);
    return result;
}

ModeChangeResult CChannelModes::Replace(QStringView modes, const QStringList& arguments,
                                        const ChannelModeClasses& classes)
{
    // Cleared first, because Apply only alters the letters it is given and would leave old ones
    // standing.
    Settings.clear();
    return Apply(modes, arguments, classes);
}

void CChannelModes::Set(QChar mode, QStringView argument, ModeChangeResult& result)
{
    const QStringView kept = argument.first(std::min(argument.size(), ArgumentChars));
    for (Setting& setting : Settings) {
        // A letter already set keeps its place and only its argument changes, which works even
        // when the list is full.
        if (setting.Mode == mode) {
            setting.Argument = kept.toString();
            return;
        }
    }
    if (Settings.size() >= KeptLimit) {
        result.Cut = true;
        return;
    }
    Settings.append({mode, kept.toString()});
}

void CChannelModes::Unset(QChar mode)
{
    Settings.removeIf([mode](const Setting& setting) { return setting.Mode == mode; });
}

bool CChannelModes::Has(QChar mode) const
{
    return std::any_of(Settings.begin(), Settings.end(), [mode](const Setting& s) { return s.Mode == mode; });
}

QString CChannelModes::Argument(QChar mode) const
{
    for (const Setting& setting : Settings)
        if (setting.Mode == mode)
            return setting.Argument;
    return QString();
}

QString CChannelModes::ModeString() const
{
    if (Settings.isEmpty())
        return QString();
    QString text = QStringLiteral("+");
    for (const Setting& setting : Settings)
        text += setting.Mode;
    // A second pass, so that arguments follow the whole block of letters in matching order.
    for (const Setting& setting : Settings)
        if (!setting.Argument.isEmpty())
            text += QLatin1Char(' ') + setting.Argument;
    return text;
}
