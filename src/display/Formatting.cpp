/*
 * Turns a line with embedded formatting codes into plain text plus a list of styled runs over it.
 * ParseFormatting walks the text once with a single index and a current TextStyle. At each
 * position ApplyCode either consumes a code and updates that style, or declines, and the
 * characters up to the next code become text. The colour readers share the index and move it only
 * past what they accept, so a malformed argument stays visible as text.
 */
#include "display/Formatting.h"

#include "util/HexDigit.h"

namespace {

// 0-15 the classic colours, 16-98 the extended ones.
const QRgb Palette[99] = {
    0xffffff, 0x000000, 0x00007f, 0x009300, 0xff0000, 0x7f0000, 0x9c009c, 0xfc7f00, 0xffff00, 0x00fc00, 0x009393,
    0x00ffff, 0x0000fc, 0xff00ff, 0x7f7f7f, 0xd2d2d2, 0x470000, 0x472100, 0x474700, 0x324700, 0x004700, 0x00472c,
    0x004747, 0x002747, 0x000047, 0x2e0047, 0x470047, 0x47002a, 0x740000, 0x743a00, 0x747400, 0x517400, 0x007400,
    0x007449, 0x007474, 0x004074, 0x000074, 0x4b0074, 0x740074, 0x740045, 0xb50000, 0xb56300, 0xb5b500, 0x7db500,
    0x00b500, 0x00b571, 0x00b5b5, 0x0063b5, 0x0000b5, 0x7500b5, 0xb500b5, 0xb5006b, 0xff0000, 0xff8c00, 0xffff00,
    0xb2ff00, 0x00ff00, 0x00ffa0, 0x00ffff, 0x008cff, 0x0000ff, 0xa500ff, 0xff00ff, 0xff0098, 0xff5959, 0xffb459,
    0xffff71, 0xcfff60, 0x6fff6f, 0x65ffc9, 0x6dffff, 0x59b4ff, 0x5959ff, 0xc459ff, 0xff66ff, 0xff59bc, 0xff9c9c,
    0xffd39c, 0xffff9c, 0xe2ff9c, 0x9cff9c, 0x9cffdb, 0x9cffff, 0x9cd3ff, 0x9c9cff, 0xdc9cff, 0xff9cff, 0xff94d3,
    0x000000, 0x131313, 0x282828, 0x363636, 0x4d4d4d, 0x656565, 0x818181, 0x9f9f9f, 0xbcbcbc, 0xe2e2e2, 0xffffff,
};

// ASCII digits only, because ReadNumber subtracts '0' from the code unit; QChar::isDigit would
// also let in digits of other scripts.
bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Up to two digits at i; -1 when there is none.
int ReadNumber(const QString& text, qsizetype& i)
{
    if (i >= text.size() || !IsDigit(text[i]))
        return -1;
    int value = text[i++].unicode() - '0';
    // A third digit is left as text: "123" gives 12 and i stops at the "3". The result therefore
    // never exceeds 99.
    if (i < text.size() && IsDigit(text[i]))
        value = value * 10 + (text[i++].unicode() - '0');
    return value;
}

// Six hex digits at i; false (i unchanged) when they are not all there.
bool ReadHex(const QString& text, qsizetype& i, QColor* color)
{
    // This check keeps every text[i + k] below within the string.
    if (text.size() - i < 6)
        return false;
    int rgb = 0;
    for (int k = 0; k < 6; ++k) {
        const int v = HexDigitValue(text[i + k]);
        if (v < 0)
            return false;
        rgb = rgb * 16 + v;
    }
    i += 6;
    *color = QColor(QRgb(rgb));
    return true;
}

// A colour code's arguments "fg[,bg]", read from just after the code. Leaves i after them.
// Without a foreground the code ends the colours.
void ReadColors(const QString& text, qsizetype& i, bool hex, TextStyle& style)
{
    QColor fg;
    bool haveFg;
    if (hex) {
        haveFg = ReadHex(text, i, &fg);
    } else {
        const int n = ReadNumber(text, i);
        haveFg = n >= 0;
        // 99 counts as a foreground although IrcColor returns an invalid colour for it, so it
        // restores the default foreground without clearing the background.
        fg = haveFg ? IrcColor(n) : QColor();
    }
    if (!haveFg) {
        style.Foreground = style.Background = QColor();
        return;
    }
    style.Foreground = fg;
    // The comma belongs to the code only when a background follows it. The attempt runs on a copy,
    // j, so for "4,x" i stays at the comma, ",x" is shown and the previous background remains.
    if (i + 1 < text.size() && text[i] == QLatin1Char(',')) {
        qsizetype j = i + 1;
        if (hex) {
            QColor bg;
            if (ReadHex(text, j, &bg)) {
                style.Background = bg;
                i = j;
            }
        } else {
            const int n = ReadNumber(text, j);
            if (n >= 0) {
                style.Background = IrcColor(n);
                i = j;
            }
        }
    }
}

// Applies the code at text[i] (a formatting code) to the style; i ends after it and its arguments.
// False when text[i] is not a code.
bool ApplyCode(const QString& text, qsizetype& i, TextStyle& style)
{
    switch (text[i].unicode()) {
    case fmt::Bold:
        style.Bold = !style.Bold;
        break;
    case fmt::Italic:
        style.Italic = !style.Italic;
        break;
    case fmt::Underline:
        style.Underline = !style.Underline;
        break;
    case fmt::Strike:
        style.Strike = !style.Strike;
        break;
    case fmt::Monospace:
        style.Monospace = !style.Monospace;
        break;
    case fmt::Reverse:
        style.Reverse = !style.Reverse;
        break;
    case fmt::Reset:
        style = TextStyle();
        break;
    case fmt::Color:
    case fmt::HexColor: {
        const bool hex = text[i].unicode() == fmt::HexColor;
        ++i;
        ReadColors(text, i, hex, style);
        // Returns here because ReadColors has already left i after the arguments; the shared
        // increment below would swallow a character of text.
        return true;
    }
    default:
        return false;
    }
    ++i;
    return true;
}

} // namespace

QColor IrcColor(int index)
{
    if (index < 0 || index >= 99)
        return QColor();
    return QColor(Palette[index]);
}

StyledText ParseFormatting(const QString& text)
{
    StyledText out;
    out.Plain.reserve(text.size());
    TextStyle style;
    qsizetype i = 0;
    while (i < text.size()) {
        if (ApplyCode(text, i, style))
            continue;
        // The next code, or the end: one run of text in this style.
        qsizetype end = i + 1;
        // The codes tested here must match the cases in ApplyCode: one left out would end up in
        // the plain text whenever it follows an ordinary character.
        while (end < text.size()) {
            const char16_t c = text[end].unicode();
            if (c == fmt::Bold || c == fmt::Color || c == fmt::HexColor || c == fmt::Reset || c == fmt::Monospace
                || c == fmt::Reverse || c == fmt::Italic || c == fmt::Strike || c == fmt::Underline)
                break;
            ++end;
        }
        // Runs are positioned in the plain text, which falls behind i by the codes removed so far.
        const int start = int(out.Plain.size());
        out.Plain.append(QStringView(text).mid(i, end - i));
        if (!style.Plain()) {
            // Codes that cancel out do not split a run: bold "a", two more bold codes, then "b"
            // give one run of length 2. The position test keeps equal styles apart when unstyled
            // text lies between them.
            if (!out.Runs.empty() && out.Runs.back().Style == style
                && out.Runs.back().Start + out.Runs.back().Length == start)
                out.Runs.back().Length += int(end - i);
            else
                out.Runs.push_back({start, int(end - i), style});
        }
        i = end;
    }
    out.Plain.squeeze();
    return out;
}

void StripCodes(QString& text)
{
    text = ParseFormatting(text).Plain;
}
