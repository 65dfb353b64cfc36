// The one container for names under the server's case mapping: names that come to fold alike
// under a new mapping, and what removing or renaming one of them leaves.
#include "Printers.h"
#include "core/CaseMappedMap.h"

#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

QStringList Names(const CCaseMappedMap<int>& map)
{
    QStringList names;
    for (const auto& entry : map)
        names.append(entry.Name);
    return names;
}

// "[[", "[{" and "{{" are three names under ascii and one under rfc1459.
CCaseMappedMap<int> Clashing()
{
    CCaseMappedMap<int> map(CaseMapping::Ascii);
    map.Insert(QStringLiteral("[["), 1);
    map.Insert(QStringLiteral("[{"), 2);
    map.Insert(QStringLiteral("{{"), 3);
    map.Insert(QStringLiteral("other"), 4);
    map.SetMapping(CaseMapping::Rfc1459);
    return map;
}

TEST(CaseMappedMap, NamesThatFoldAlikeWaitForTheKey)
{
    struct Case {
        const char* What;
        std::function<void(CCaseMappedMap<int>&)> Change;
        int Found;         // the value "{[" finds afterwards, 0 for none
        QStringList Names; // what iteration sees afterwards
    };
    const Case cases[] = {
        {"the first in list order holds the key", [](auto&) {}, 1, {"[[", "[{", "{{", "other"}},
        {"taking the holder gives the key to the next", [](auto& m) { m.Take(u"[["); }, 2, {"[{", "{{", "other"}},
        {"taking twice reaches the third", [](auto& m) { m.Take(u"[["); m.Take(u"[["); }, 3, {"{{", "other"}},
        {"taking all three leaves the key free", [](auto& m) { for (int i = 0; i < 3; ++i) m.Take(u"[["); }, 0, {"other"}},
        {"renaming the holder away gives its old key to the next", [](auto& m) { m.Rename(u"[[", QStringLiteral("b")); }, 2, {"b", "[{", "{{", "other"}},
        {"a case-only rename of the holder keeps the key", [](auto& m) { m.Rename(u"[[", QStringLiteral("{{")); }, 1, {"{{", "[{", "{{", "other"}},
        {"renaming another onto the key is refused", [](auto& m) { EXPECT_FALSE(m.Rename(u"other", QStringLiteral("[{"))); }, 1, {"[[", "[{", "{{", "other"}},
        {"erasing a waiting name leaves the holder", [](auto& m) { m.Erase(std::next(m.begin())); }, 1, {"[[", "{{", "other"}},
        {"erasing the holder gives the key to the next", [](auto& m) { m.Erase(m.begin()); }, 2, {"[{", "{{", "other"}},
        {"refolding back to ascii gives each its own key", [](auto& m) { m.SetMapping(CaseMapping::Ascii); }, 0, {"[[", "[{", "{{", "other"}},
        {"clearing forgets the waiting names too", [](auto& m) { m.Clear(); m.Insert(QStringLiteral("[{"), 9); }, 9, {"[{"}},
        {"a name added twice waits behind the first", [](auto& m) { m.Add(QStringLiteral("{["), 5); }, 1, {"[[", "[{", "{{", "other", "{["}},
        {"an added name takes the key after those before it", [](auto& m) { m.Add(QStringLiteral("{["), 5); for (int i = 0; i < 3; ++i) m.Take(u"[["); }, 5, {"other", "{["}},
        {"a name added while the key is free holds it", [](auto& m) { for (int i = 0; i < 3; ++i) m.Take(u"[["); m.Add(QStringLiteral("{["), 5); m.Add(QStringLiteral("[["), 6); }, 5, {"other", "{[", "[["}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        CCaseMappedMap<int> map = Clashing();
        c.Change(map);
        const int* found = map.Find(u"{[");
        EXPECT_EQ(found ? *found : 0, c.Found);
        EXPECT_EQ(Names(map), c.Names);
        EXPECT_EQ(map.Size(), c.Names.size());
        if (c.Names.contains(QStringLiteral("other"))) {
            EXPECT_EQ(map.Find(u"OTHER") ? *map.Find(u"OTHER") : 0, 4) << "other names keep their keys";
        }
    }
    // Under ascii again each finds its own.
    CCaseMappedMap<int> map = Clashing();
    map.SetMapping(CaseMapping::Ascii);
    EXPECT_EQ(*map.Find(u"[{"), 2);
    EXPECT_EQ(*map.Find(u"{{"), 3);
}

TEST(CaseMappedMap, RemovalsAfterAClashStayCheap)
{
    // One clash must not make every later removal walk the whole map: a hostile server could
    // then make each PART cost as much as the member list.
    const int count = 50000;
    CCaseMappedMap<int> map(CaseMapping::Ascii);
    map.Insert(QStringLiteral("x["), -1);
    map.Insert(QStringLiteral("x{"), -2);
    for (int i = 0; i < count; ++i)
        map.Insert(QStringLiteral("n%1").arg(i), i);
    map.SetMapping(CaseMapping::Rfc1459);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(map.Remove(QStringLiteral("N%1").arg(i)));
    EXPECT_LT(timer.elapsed(), 10000) << "removals refold the map each time";
    EXPECT_EQ(Names(map), (QStringList{"x[", "x{"}));
    EXPECT_EQ(map.Take(u"X{"), -1);
    EXPECT_EQ(map.Take(u"X{"), -2);
    EXPECT_TRUE(map.IsEmpty());
}

} // namespace
