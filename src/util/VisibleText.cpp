#include "util/VisibleText.h"

#include <QChar>

namespace {

constexpr char16_t Fsi = u'\u2068';
constexpr char16_t Pdi = u'\u2069';

// One code point at text[i]: its value and its length in UTF-16 units (an unpaired surrogate
// counts as itself, one unit).
char32_t CodePointAt(QStringView text, qsizetype i, int* units)
{
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1].unicode());
    }
    *units = 1;
    return c;
}

// Characters that are letters or marks to Unicode but draw nothing where names are shown.
bool IsInvisibleGlyph(char32_t c)
{
    return c == 0x034F                     // combining grapheme joiner
        || c == 0x115F || c == 0x1160      // Hangul choseong and jungseong fillers
        || c == 0x17B4 || c == 0x17B5      // Khmer inherent vowels
        || (c >= 0x180B && c <= 0x180F)    // Mongolian variation selectors and vowel separator
        || c == 0x2800                     // braille blank
        || c == 0x3164 || c == 0xFFA0      // Hangul fillers
        || (c >= 0xFE00 && c <= 0xFE0F)    // variation selectors
        || (c >= 0xE0100 && c <= 0xE01EF); // variation selectors supplement
}

bool MustEscape(char32_t c)
{
    if (c >= 0x20 && c < 0x7F)
        return false;
    if (c == EscapeOpen)
        return true;
    if (IsInvisibleGlyph(c))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return true;
    default:
        return false;
    }
}

void AppendEscape(QString& out, char32_t c)
{
    out += EscapeOpen;
    out += QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    out += EscapeClose;
}

bool IsRightToLeft(char32_t c)
{
    const QChar::Direction d = QChar::direction(c);
    return d == QChar::DirR || d == QChar::DirAL || d == QChar::DirAN;
}

bool SteersDirection(char32_t c)
{
    switch (QChar::direction(c)) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

// IRC's italic and strikethrough codes, which Unicode counts as paragraph separators.
bool IsFormattingCode(char32_t c)
{
    return c == 0x1D || c == 0x1E;
}

// Below the first Hebrew letter nothing is right-to-left and nothing steers the direction.
constexpr char16_t FirstDirectional = 0x0590;

} // namespace

bool NeedsEscapes(const QString& name)
{
    for (qsizetype i = 0; i < name.size();) {
        int units = 1;
        const char32_t c = CodePointAt(name, i, &units);
        if (MustEscape(c))
            return true;
        i += units;
    }
    return false;
}

QString VisibleName(const QString& name, qsizetype maxChars)
{
    if (!NeedsEscapes(name) && (maxChars <= 0 || name.size() <= maxChars))
        return name;
    QString out;
    out.reserve(name.size() + 8);
    const QString ellipsis = QStringLiteral("\u2026");
    for (qsizetype i = 0; i < name.size();) {
        int units = 1;
        const char32_t c = CodePointAt(name, i, &units);
        const qsizetype before = out.size();
        if (MustEscape(c))
            AppendEscape(out, c);
        else
            out += QStringView(name).mid(i, units);
        i += units;
        // Room is kept for the ellipsis whenever more follows.
        if (maxChars > 0 && out.size() > (i < name.size() ? maxChars - 1 : maxChars)) {
            out.truncate(before);
            out += ellipsis;
            return out;
        }
    }
    return out;
}

QString LineName(const QString& name)
{
    QString shown = VisibleName(name);
    for (qsizetype i = 0; i < shown.size();) {
        if (shown[i].unicode() < FirstDirectional) {
            ++i;
            continue;
        }
        int units = 1;
        const char32_t c = CodePointAt(shown, i, &units);
        if (IsRightToLeft(c)) {
            shown.prepend(Fsi);
            shown.append(Pdi);
            return shown;
        }
        i += units;
    }
    return shown;
}

QString IsolatedText(const QString& text)
{
    bool steers = false;
    for (qsizetype i = 0; i < text.size() && !steers;) {
        if (text[i].unicode() < FirstDirectional) {
            // Paragraph separators of the C1 and ASCII range end the isolate as well; 0x1D and
            // 0x1E are too to Unicode, but on IRC they are italic and strikethrough.
            const char16_t u = text[i].unicode();
            steers = u == 0x85 || u == 0x1C;
            ++i;
            continue;
        }
        int units = 1;
        const char32_t c = CodePointAt(text, i, &units);
        steers = SteersDirection(c) || QChar::direction(c) == QChar::DirB;
        i += units;
    }
    if (!steers)
        return text;
    QString out;
    out.reserve(text.size() + 4);
    out += Fsi;
    int open = 0; // isolates the text opened itself
    for (qsizetype i = 0; i < text.size();) {
        int units = 1;
        const char32_t c = CodePointAt(text, i, &units);
        const QChar::Direction d = QChar::direction(c);
        if (d == QChar::DirB && !IsFormattingCode(c)) {
            AppendEscape(out, c);
        } else if (d == QChar::DirPDI) {
            // One that would close our isolate is dropped.
            if (open > 0) {
                --open;
                out += QStringView(text).mid(i, units);
            }
        } else {
            if (d == QChar::DirLRI || d == QChar::DirRLI || d == QChar::DirFSI)
                ++open;
            out += QStringView(text).mid(i, units);
        }
        i += units;
    }
    for (; open > 0; --open)
        out += Pdi;
    out += Pdi;
    return out;
}
