/*
 * Checks three small helpers: splitting text at a separator, turning a date into a version text,
 * and a list that owns its pointers. Each tokenizer row runs through counting, access by index,
 * both kinds of rest and the full list, so one row shows that these agree. The list tests watch
 * ownership through a counter that each destructor raises. No test needs another to run first.
 */
#include "Printers.h"
#include "util/BuildVersion.h"
#include "util/PointerList.h"
#include "util/Tokenizer.h"

#include <gtest/gtest.h>

namespace {

struct TokenCase {
    const char* Description;
    const char* Text;
    char Separator;
    // A run of separators counts once: "PRIVMSG  #a   hi" holds five spaces but gives 2.
    int Count;
    std::vector<std::pair<int, const char*>> Tokens; // index, expected token
    // What follows the first run of separators, with later runs shortened to one: "a  b  c" gives
    // "b c".
    const char* Rest;
    // What follows the first separator character, untouched: "a  b  c" gives " b  c", its second
    // space kept.
    const char* RawRest;
};

// Separators at either end produce empty tokens, so "a b " has three. Text without a separator is
// returned for every index tried, even -1, while text with one gives an empty token out of range.
const TokenCase TokenCases[] = {
    {"empty text", "", ' ', 0, {{0, ""}, {1, ""}, {-1, ""}}, "", ""},
    {"runs inside", "PRIVMSG  #a   hi", ' ', 2, {{0, "PRIVMSG"}, {1, "#a"}, {2, "hi"}, {3, ""}}, "#a hi", " #a   hi"},
    {"no separator: every index is the text", "abc", ' ', 0, {{0, "abc"}, {1, "abc"}, {-1, "abc"}}, "", ""},
    {"out of range", "a b", ' ', 1, {{2, ""}, {-1, ""}, {1, "b"}}, "b", "b"},
    {"other separator", "nick!ident", '!', 1, {{0, "nick"}, {1, "ident"}}, "ident", "ident"},
    {"leading separator", ":a:b", ':', 2, {{0, ""}, {1, "a"}, {2, "b"}}, "a:b", "a:b"},
    {"leading space", " a b", ' ', 2, {{0, ""}, {1, "a"}, {2, "b"}}, "a b", "a b"},
    {"trailing space", "a b ", ' ', 2, {{0, "a"}, {1, "b"}, {2, ""}}, "b ", "b "},
    {"separators only", "   ", ' ', 1, {{0, ""}, {1, ""}}, "", "  "},
    {"raw rest keeps runs", "x:y::z", ':', 2, {{0, "x"}, {1, "y"}, {2, "z"}}, "y:z", "y::z"},
    {"rest collapses", "a  b  c", ' ', 2, {{2, "c"}}, "b c", " b  c"},
    {"PING alone", "PING", ' ', 0, {{1, "PING"}}, "", ""},
};

TEST(Tokenizer, Table)
{
    for (const TokenCase& c : TokenCases) {
        SCOPED_TRACE(c.Description);
        CTokenizer t(QString::fromUtf8(c.Text));
        const QChar sep = QLatin1Char(c.Separator);
        EXPECT_EQ(t.CountSeparators(sep), c.Count);
        for (auto& [index, expected] : c.Tokens)
            EXPECT_EQ(t.GetToken(sep, index), QString::fromUtf8(expected)) << "index " << index;
        EXPECT_EQ(t.GetRest(sep), QString::fromUtf8(c.Rest));
        EXPECT_EQ(t.GetRawRest(sep), QString::fromUtf8(c.RawRest));
        // The one-pass list agrees with GetToken over 0 .. CountSeparators.
        const QStringList all = t.Tokens(sep);
        // Fatal, because the loop below indexes the list up to Count.
        ASSERT_EQ(all.size(), c.Count + 1);
        for (int i = 0; i <= c.Count; ++i)
            EXPECT_EQ(all[i], t.GetToken(sep, i));
    }
}

TEST(BuildVersion, Texts)
{
    // A fixed text, not the day of the build, so it has to change together with the version.
    EXPECT_EQ(GetBuildVersion(), QStringLiteral("2009.12.26"));
    // Days below ten are padded with a space in such dates and with a zero in the version. An
    // unknown month becomes 00 instead of failing.
    const std::pair<const char*, const char*> cases[] = {
        {"Dec 26 2009", "2009.12.26"},
        {"Jan  5 2010", "2010.01.05"},
        {"Foo 11 2011", "2011.00.11"},
        {"Sep 30 2009", "2009.09.30"},
    };
    for (auto& [date, version] : cases)
        EXPECT_EQ(BuildVersionFromDate(QString::fromLatin1(date)), QString::fromLatin1(version)) << date;
}

// Adds to an int owned by the test, which must outlive every Tracked.
struct Tracked {
    explicit Tracked(int* deaths) : Deaths(deaths) {}
    ~Tracked() { ++*Deaths; }
    int* Deaths;
};

TEST(PointerList, OwnershipOrderAndIdentity)
{
    int deaths = 0;
    {
        CPointerList<Tracked> list;
        EXPECT_EQ(list.IndexOf(nullptr), -1);
        list.RemoveAt(0); // empty: nothing happens
        auto* a = new Tracked(&deaths);
        auto* b = new Tracked(&deaths);
        auto* c = new Tracked(&deaths);
        list.Add(a);
        list.Add(b);
        list.Add(c);
        EXPECT_EQ(list.IndexOf(b), 1);
        // Holds the same value as the list's elements but has another address, so the -1 shows
        // that IndexOf compares pointers.
        Tracked stranger(&deaths);
        EXPECT_EQ(list.IndexOf(&stranger), -1);
        // Deletes b at once and closes the gap, which moves c from index 2 to 1.
        list.RemoveAt(1);
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(list.GetCount(), 2);
        EXPECT_EQ(list.GetAt(1), c);
        list.RemoveAt(0);
        list.RemoveAt(0);
        EXPECT_EQ(list.GetCount(), 0);
        // Left in the list on purpose, so that its destructor has something to delete.
        list.Add(new Tracked(&deaths));
        EXPECT_EQ(list.GetCount(), 1);
        deaths -= 0;
    }
    // Three removed, one deleted by the destructor, and the stack object.
    EXPECT_EQ(deaths, 5);
}

TEST(PointerList, Sort)
{
    CPointerList<int> list;
    for (int v : {3, 1, 2})
        list.Add(new int(v));
    // The comparison is three-way: a negative result puts a first, as with 1 - 3 = -2.
    list.Sort([](const int* a, const int* b) { return *a - *b; });
    EXPECT_EQ(*list.GetAt(0), 1);
    EXPECT_EQ(*list.GetAt(1), 2);
    EXPECT_EQ(*list.GetAt(2), 3);
}

} // namespace
