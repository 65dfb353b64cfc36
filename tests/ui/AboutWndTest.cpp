/*
 * Checks the About window: its version text, the typed letters that switch a figure on, and the
 * figure's geometry and painting. The geometry tests use the transform functions and the vertex
 * and edge tables without opening a window. The painting test grabs the window into an image and
 * compares pixel colours before and after the letters are typed.
 */
#include "ProgramDirTest.h"
#include "ui/AboutWnd.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <cmath>
#include <map>
#include <utility>

namespace {

class AboutWnd : public ProgramDirTest {};

TEST_F(AboutWnd, VersionLine)
{
    CAboutWnd about;
    EXPECT_EQ(about.VersionEdit->text(), QStringLiteral("Build version: 2009.12.26"));
    EXPECT_TRUE(about.VersionEdit->isReadOnly());
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Kelvo"));
    EXPECT_EQ(about.FigureOn, 0);
}

// The rows describe a match on three letters in a row, whatever their case. "vrxk" fails because
// its last three letters are "rxk", while "vrkabc" passes because the figure stays on once it was
// switched on.
TEST_F(AboutWnd, CodeSwitchesTheFigureOn)
{
    struct Case {
        const char* Description;
        const char* Typed;
        int FigureOn;
    };
    const Case cases[] = {
        {"lower case", "vrk", 1},
        {"capitals", "VRK", 1},
        {"mixed case", "vRk", 1},
        {"after other letters", "hello vrk", 1},
        {"another letter between r and k", "vrxk", 0},
        {"two letters only", "vr", 0},
        {"in the wrong order", "rvk", 0},
        {"stays on after more letters", "vrkabc", 1},
        {"the letters before the last three do not count", "xxvrK", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Description);
        // A new window for each row, since a figure left on by one row would spoil the next.
        CAboutWnd about;
        about.show();
        QTest::keyClicks(&about, QString::fromLatin1(c.Typed));
        EXPECT_EQ(about.FigureOn, c.FigureOn);
    }
}

TEST_F(AboutWnd, ProjectionPoints)
{
    struct Case {
        float X, Y, Z;
        QPoint Expected;
    };
    // The expected points fit a centre of (90, 90) and about 600 units to a pixel at z 0: 4480 /
    // 600 is 7.5, giving x 97, and -2620 / 600 is -4.4, giving y 85. Negative y is therefore
    // higher up in the picture.
    const Case cases[] = {
        {22943, 25, 0, {128, 90}},
        {4480, -2620, 0, {97, 85}},
        {0, 0, 0, {90, 90}},
        {-22943, 0, 0, {51, 90}}, // truncation toward zero: 90 - 38.2 = 51.8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.X << "," << c.Y << "," << c.Z);
        EXPECT_EQ(ProjectVertex(TransformVertex(c.X, c.Y, c.Z, 0, 0, 0)), c.Expected);
    }
}

// A rotation keeps the distance from the origin, so each set of angles must leave the point's
// length unchanged.
TEST_F(AboutWnd, TransformIsATurn)
{
    const float angles[][3] = {{0.3f, 1.1f, 0}, {2.5f, -0.7f, 0}, {1.0f, 2.0f, 0.5f}, {3.14159265f / 2, 0, 0}};
    const float point[3] = {22943, 25, 4800};
    const double length = std::sqrt(double(point[0]) * point[0] + double(point[1]) * point[1] + double(point[2]) * point[2]);
    for (const auto& a : angles) {
        const TurnedVertex t = TransformVertex(point[0], point[1], point[2], a[0], a[1], a[2]);
        const double turned = std::sqrt(double(t.X) * t.X + double(t.Y) * t.Y + double(t.Z) * t.Z);
        // The tolerance is relative because the coordinates are floats: the length is about 23440,
        // so 0.23 units of drift are allowed.
        EXPECT_NEAR(turned, length, length * 1e-5);
    }
    // A quarter turn by A alone takes +y to -z, and B alone takes +x to -z.
    const TurnedVertex up = TransformVertex(0, 1000, 0, 3.14159265f / 2, 0, 0);
    // Half of pi is not exact as a float, so its cosine is not quite zero and 1000 units leave a
    // tiny remainder.
    EXPECT_NEAR(up.Y, 0, 1e-3);
    EXPECT_NEAR(up.Z, -1000, 1e-3);
    const TurnedVertex side = TransformVertex(1000, 0, 0, 0, 3.14159265f / 2, 0);
    EXPECT_NEAR(side.X, 0, 1e-3);
    EXPECT_NEAR(side.Z, -1000, 1e-3);
}

// Neighbouring points on a ring are 15 degrees apart: row 52 is row 51 turned once, with 4480 *
// cos 15 = 4327 and 4480 * sin 15 = 1159.5. Inner and outer points differ in radius, as rows 1 to
// 4 show.
TEST_F(AboutWnd, VertexTableRows)
{
    struct Case {
        int Index;
        int X, Y, Z;
    };
    // Rows the rules pin down; a stored value may be a unit off where the rule rounds at .5.
    const Case cases[] = {
        {0, 0, 0, 0},           {1, 22943, 25, 0},        {2, 9272, 0, 2484},       {3, 8313, 0, 4800},
        {4, 16223, 25, 16223},  {25, 22943, -1295, 0},    {26, 9272, -1280, 2484},  {49, 0, -1280, 0},
        {50, 0, -1340, 0},      {51, 4480, -1340, 0},     {52, 4327, -1340, 1159},  {75, 4480, -2620, 0},
        {99, 0, -2620, 0},      {100, -773, -2560, 8949}, {103, -47, -2560, 19175}, {107, -773, -1280, 8949},
        {108, -6875, -2560, 5780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Index);
        const FigureVertex& v = FigureVertices[size_t(c.Index)];
        EXPECT_NEAR(v.X, c.X, 1);
        EXPECT_EQ(v.Y, c.Y);
        EXPECT_NEAR(v.Z, c.Z, 1);
    }
    // Fin k is the first fin turned by 45 k degrees: same distance from the axis, same height.
    for (int k = 1; k < 8; ++k)
        for (int p = 0; p < 8; ++p) {
            const FigureVertex& a = FigureVertices[size_t(100 + p)];
            // Fins start at row 100 with eight rows each, so fin 1, point 0 is row 108. Rows 100
            // and 108 both lie about 8982 from the axis.
            const FigureVertex& b = FigureVertices[size_t(100 + 8 * k + p)];
            EXPECT_EQ(a.Y, b.Y);
            EXPECT_NEAR(std::hypot(a.X, a.Z), std::hypot(b.X, b.Z), 2.0);
        }
}

// In a closed surface each edge borders two faces, so the list must name each one exactly twice.
TEST_F(AboutWnd, EveryEdgeOccursTwice)
{
    std::map<std::pair<int, int>, int> seen;
    for (const FigureEdge& e : FigureEdges) {
        ASSERT_LT(e.First, FigureVertexCount);
        ASSERT_LT(e.Second, FigureVertexCount);
        ASSERT_NE(e.First, e.Second);
        // These four rows are the points on the axis, which no edge may use.
        for (int unused : {0, 49, 50, 99}) {
            EXPECT_NE(e.First, unused);
            EXPECT_NE(e.Second, unused);
        }
        // Ordering the ends makes 4-5 and 5-4 the same key, so the direction of an edge does not
        // matter.
        seen[{std::min(e.First, e.Second), std::max(e.First, e.Second)}]++;
    }
    for (const auto& [edge, count] : seen)
        EXPECT_EQ(count, 2) << edge.first << "-" << edge.second;
    // Also catches a wrong total: with each edge listed twice, there are half as many distinct
    // edges as entries.
    EXPECT_EQ(seen.size(), size_t(FigureEdgeCount / 2));
}

// Pixels of the figure box that are not the window colour.
int InkInBox(CAboutWnd& about)
{
    const QImage image = about.grab().toImage();
    // Base is the colour the box is filled with once the figure is on, so the count means
    // something only after that.
    const QColor background = about.palette().color(QPalette::Base);
    int ink = 0;
    for (int y = CAboutWnd::BoxTop; y < CAboutWnd::BoxBottom; ++y)
        for (int x = CAboutWnd::BoxLeft; x < CAboutWnd::BoxRight; ++x)
            if (QColor(image.pixel(x, y)) != background)
                ++ink;
    return ink;
}

TEST_F(AboutWnd, FigureIsDrawnOnlyAfterTheCode)
{
    CAboutWnd about;
    about.show();
    const QImage before = about.grab().toImage();
    const QColor dialogBackground = about.palette().color(QPalette::Window);
    // Every seventh pixel each way is enough to notice a filled box, and ASSERT stops at the first
    // wrong one.
    for (int y = CAboutWnd::BoxTop; y < CAboutWnd::BoxBottom; y += 7)
        for (int x = CAboutWnd::BoxLeft; x < CAboutWnd::BoxRight; x += 7)
            ASSERT_EQ(QColor(before.pixel(x, y)), dialogBackground) << x << "," << y;

    QTest::keyClicks(&about, QStringLiteral("vrk"));
    // grab paints the widget at once, so no event loop has to run between the typing and the
    // picture.
    const QImage after = about.grab().toImage();
    // The box is filled with the window colour and crossed by black lines.
    EXPECT_EQ(QColor(after.pixel(CAboutWnd::BoxLeft, CAboutWnd::BoxTop)), about.palette().color(QPalette::Base));
    int black = 0;
    for (int y = CAboutWnd::BoxTop; y < CAboutWnd::BoxBottom; ++y)
        for (int x = CAboutWnd::BoxLeft; x < CAboutWnd::BoxRight; ++x)
            black += QColor(after.pixel(x, y)) == QColor(Qt::black) ? 1 : 0;
    EXPECT_GT(black, 200);
    // Nothing is drawn outside the box.
    EXPECT_EQ(QColor(after.pixel(CAboutWnd::BoxLeft - 1, CAboutWnd::BoxTop + 90)), dialogBackground);
    // BoxRight is exclusive, so this column is already the first one outside the box.
    EXPECT_EQ(QColor(after.pixel(CAboutWnd::BoxRight, CAboutWnd::BoxTop + 90)), dialogBackground);
    EXPECT_GT(InkInBox(about), 200);
}

} // namespace
