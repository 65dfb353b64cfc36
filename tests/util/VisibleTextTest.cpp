// Names made visible and texts isolated: what a spoofing nick, channel or certificate name
// turns into.
#include "util/VisibleText.h"

#include <gtest/gtest.h>

namespace {

// Name is the raw input and Shown the exact result; where they are equal, the name must pass
// unchanged.
struct VisibleCase {
    const char* Description;
    QString Name;
    QString Shown;
};

TEST(VisibleName, HiddenAndSteeringCharactersBecomeMarkedEscapes)
{
    // An escape is the code point in hex between U+2039 and U+203A, with at least four digits: a
    // tab gives U+0009, a tag character U+E0041. A surrogate pair is read as one character, so an
    // emoji survives while a lone half is escaped.
    const VisibleCase cases[] = {
        {"a plain nick is left alone", QStringLiteral("bob[away]"), QStringLiteral("bob[away]")},
        {"letters of other scripts are left alone", QStringLiteral("J\u00FCrgen_\u0416\u05D0"),
         QStringLiteral("J\u00FCrgen_\u0416\u05D0")},
        {"right-to-left override", QStringLiteral("#\u202Elanoitan"), QStringLiteral("#\u2039U+202E\u203Alanoitan")},
        {"zero-width space", QStringLiteral("bo\u200Bb"), QStringLiteral("bo\u2039U+200B\u203Ab")},
        {"zero-width joiner and word joiner", QStringLiteral("a\u200Db\u2060"),
         QStringLiteral("a\u2039U+200D\u203Ab\u2039U+2060\u203A")},
        {"byte order mark", QStringLiteral("\uFEFFalice"), QStringLiteral("\u2039U+FEFF\u203Aalice")},
        {"line and paragraph separators", QStringLiteral("a\u2028Issuer: b\u2029"),
         QStringLiteral("a\u2039U+2028\u203AIssuer: b\u2039U+2029\u203A")},
        {"a control and a formatting code", QStringLiteral("#\x02x\t"),
         QStringLiteral("#\u2039U+0002\u203Ax\u2039U+0009\u203A")},
        {"no-break space looks like nothing at the end", QStringLiteral("bob\u00A0"), QStringLiteral("bob\u2039U+00A0\u203A")},
        {"Hangul filler", QStringLiteral("\u3164"), QStringLiteral("\u2039U+3164\u203A")},
        {"variation selector", QStringLiteral("bob\uFE0F"), QStringLiteral("bob\u2039U+FE0F\u203A")},
        {"a tag character beyond the BMP", QStringLiteral("x") + QString::fromUcs4(U"\U000E0041"),
         QStringLiteral("x\u2039U+E0041\u203A")},
        {"a lone surrogate", QStringLiteral("x") + QChar(0xD800), QStringLiteral("x\u2039U+D800\u203A")},
        {"a character outside the BMP that draws is kept whole", QString::fromUcs4(U"a\U0001F600"),
         QString::fromUcs4(U"a\U0001F600")},
        {"the escape's own mark is escaped, so no name imitates an escape", QStringLiteral("\u2039U+202E\u203A"),
         QStringLiteral("\u2039U+2039\u203AU+202E\u203A")},
    };
    for (const VisibleCase& c : cases) {
        SCOPED_TRACE(c.Description);
        EXPECT_EQ(VisibleName(c.Name), c.Shown);
        // NeedsEscapes must say yes exactly when VisibleName changes the name, so both have to
        // follow the same rules about characters.
        EXPECT_EQ(NeedsEscapes(c.Name), c.Name != c.Shown);
    }
}

// The bound counts UTF-16 units and includes the ellipsis. An escape of a four-digit code takes 8
// units, so "abc" and one escape need 11 and do not fit into 8.
TEST(VisibleName, BoundedWithoutCuttingAnEscapeOrAPair)
{
    // 19 letters and the ellipsis make exactly 20.
    EXPECT_EQ(VisibleName(QString(300, QLatin1Char('a')), 20), QString(19, QLatin1Char('a')) + QStringLiteral("\u2026"));
    EXPECT_EQ(VisibleName(QStringLiteral("abcd"), 4), QStringLiteral("abcd")) << "what fits stays whole";
    // The escape would pass the bound: it goes whole, not half.
    EXPECT_EQ(VisibleName(QStringLiteral("abc\u202Edef"), 8), QStringLiteral("abc\u2026"));
    const QString faces = QString::fromUcs4(U"\U0001F600\U0001F600\U0001F600");
    // Each face takes two units. Two would fill all 4 and leave no room for the ellipsis, and a
    // cut after 3 would split a pair, so one face and the ellipsis remain.
    EXPECT_EQ(VisibleName(faces, 4), QString::fromUcs4(U"\U0001F600\u2026"));
    // 300 line separators make a bounded line, not 300 lines.
    const QString shown = VisibleName(QString(300, QChar(0x2028)), 256);
    // Escaped in full, the name would take 300 * 8 = 2400 units. 31 whole escapes and the ellipsis
    // come to 249, and one more escape would pass 256.
    EXPECT_LE(shown.size(), 256);
    EXPECT_FALSE(shown.contains(QChar(0x2028)));
}

struct LineNameCase {
    const char* Description;
    QString Name;
    QString Shown;
};

TEST(LineName, RightToLeftNamesAreIsolated)
{
    // Isolating means putting U+2068 before and U+2069 after, so right-to-left letters cannot
    // reorder the rest of the line. Escaping comes first: an escaped override no longer steers
    // anything, so that name gets no isolate.
    const LineNameCase cases[] = {
        {"a plain nick stands as it is", QStringLiteral("bob"), QStringLiteral("bob")},
        {"a Hebrew nick is isolated", QStringLiteral("\u05D0\u05D1"), QStringLiteral("\u2068\u05D0\u05D1\u2069")},
        {"an override is escaped, not obeyed", QStringLiteral("\u202Eevil"), QStringLiteral("\u2039U+202E\u203Aevil")},
    };
    for (const LineNameCase& c : cases) {
        SCOPED_TRACE(c.Description);
        EXPECT_EQ(LineName(c.Name), c.Shown);
    }
}

struct IsolatedCase {
    const char* Description;
    QString Text;
    QString Shown;
};

// Unlike names, message text keeps its direction characters. They are enclosed so that their
// effect stops where the text does.
TEST(IsolatedText, SteeringTextEndsAtItsOwnEnd)
{
    const IsolatedCase cases[] = {
        {"plain text is left alone", QStringLiteral("hello there"), QStringLiteral("hello there")},
        {"formatting codes are left alone", QStringLiteral("\x02" "bold\x0F"), QStringLiteral("\x02" "bold\x0F")},
        {"italic and strikethrough are formatting, not paragraph ends", QStringLiteral("\x1D" "it\x1D \x1E" "gone\x1E"),
         QStringLiteral("\x1D" "it\x1D \x1E" "gone\x1E")},
        {"italic inside steering text stays a code", QStringLiteral("\x1D\u202Ex"), QStringLiteral("\u2068\x1D\u202Ex\u2069")},
        {"an override is held inside", QStringLiteral("\u202Eolleh"), QStringLiteral("\u2068\u202Eolleh\u2069")},
        {"a stray PDI cannot close the isolate early", QStringLiteral("\u2069\u202Ex"), QStringLiteral("\u2068\u202Ex\u2069")},
        {"its own isolates are closed before ours", QStringLiteral("\u2067abc"), QStringLiteral("\u2068\u2067abc\u2069\u2069")},
        {"a balanced isolate of its own stays", QStringLiteral("\u2067a\u2069b"), QStringLiteral("\u2068\u2067a\u2069b\u2069")},
        {"a paragraph separator is escaped", QStringLiteral("a\u2029\u202Eb"),
         QStringLiteral("\u2068a\u2039U+2029\u203A\u202Eb\u2069")},
        {"Arabic text is isolated", QStringLiteral("\u0645\u0631\u062D\u0628\u0627"),
         QStringLiteral("\u2068\u0645\u0631\u062D\u0628\u0627\u2069")},
    };
    for (const IsolatedCase& c : cases) {
        SCOPED_TRACE(c.Description);
        EXPECT_EQ(IsolatedText(c.Text), c.Shown);
    }
}

} // namespace
