#pragma once
// How the server folds nicks and channel names before comparing them (ISUPPORT CASEMAPPING).
#include <QString>
#include <QStringView>

enum class CaseMapping {
    Rfc1459,       // A-Z and []\~ fold to a-z and {}|^; the default before any 005
    StrictRfc1459, // A-Z and []\ fold to a-z and {}|
    Ascii,         // A-Z only
};

// The mapping a CASEMAPPING value names; an unknown value keeps the default.
inline CaseMapping CaseMappingFromName(QStringView name)
{
    if (name == QLatin1String("ascii"))
        return CaseMapping::Ascii;
    if (name == QLatin1String("strict-rfc1459"))
        return CaseMapping::StrictRfc1459;
    return CaseMapping::Rfc1459;
}

inline char16_t FoldUnit(char16_t c, CaseMapping mapping)
{
    if (c >= u'A' && c <= u'Z')
        return char16_t(c + 32);
    if (mapping == CaseMapping::Ascii)
        return c;
    if (c == u'[' || c == u']' || c == u'\\')
        return char16_t(c + 32); // { } |
    if (c == u'~' && mapping == CaseMapping::Rfc1459)
        return u'^';
    return c;
}

// The folded form that names are looked up by: two names are the same when their folds are equal.
inline QString FoldName(QStringView name, CaseMapping mapping)
{
    QString out(name.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < name.size(); ++i)
        d[i] = QChar(FoldUnit(name[i].unicode(), mapping));
    return out;
}

inline bool SameName(QStringView a, QStringView b, CaseMapping mapping)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (FoldUnit(a[i].unicode(), mapping) != FoldUnit(b[i].unicode(), mapping))
            return false;
    return true;
}
