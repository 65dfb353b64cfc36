/*
 * Shows the About dialog and, once a three-letter code is typed, a wire figure whose pose follows
 * the clock. The vertex and edge tables are computed once at program start and are constant
 * afterwards. Key presses go through OnChar, which sets FigureOn and asks for a repaint;
 * paintEvent then turns and projects each vertex and joins the results by the edge table. The
 * edges are bare indexes into the vertices, so the two builders must agree on the numbering.
 */
#include "ui/AboutWnd.h"

#include "display/BufferedPaintDC.h"
#include "platform/System.h"
#include "util/BuildVersion.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <cmath>
#include <numbers>

namespace {

constexpr double Degree = std::numbers::pi / 180.0;

// The value must fit 16 bits, as the cast does not check; the largest radius used here, 22943, is
// below 32767.
int16_t Round(double value)
{
    return int16_t(std::lround(value));
}

FigureVertex OnCircle(double radius, double degrees, int y)
{
    return {Round(radius * std::cos(degrees * Degree)), int16_t(y), Round(radius * std::sin(degrees * Degree))};
}

std::array<FigureVertex, FigureVertexCount> BuildVertices()
{
    std::array<FigureVertex, FigureVertexCount> v{};
    // An eight-pointed star: a tip and two inner corners per point, then the same one level lower.
    for (int k = 0; k < 8; ++k) {
        // Each point of the star takes three slots, 15 degrees apart: k = 1 fills 4, 5 and 6 at
        // 45, 60 and 75 degrees. Slots 1 to 24 thus run round the outline in order, as AddRing
        // needs.
        v[size_t(1 + 3 * k)] = OnCircle(22943, 45 * k, 25);
        v[size_t(2 + 3 * k)] = OnCircle(9599, 45 * k + 15, 0);
        v[size_t(3 + 3 * k)] = OnCircle(9599, 45 * k + 30, 0);
    }
    for (int i = 1; i <= 24; ++i) {
        v[size_t(i + 24)] = v[size_t(i)];
        // Tips sit at i = 1, 4, 7 and so on, where (i - 1) % 3 is 0; they go slightly lower than
        // the inner corners, mirroring their slightly higher place on the upper level.
        v[size_t(i + 24)].Y = int16_t((i - 1) % 3 == 0 ? -1295 : -1280);
    }
    v[49] = {0, -1280, 0};
    v[50] = {0, -1340, 0};
    // The hub: two circles of 24 points.
    for (int j = 0; j < 24; ++j) {
        v[size_t(51 + j)] = OnCircle(4480, 15 * j, -1340);
        // The lower circle lies exactly 24 slots after the upper one, the offset AddRing uses to
        // find the point below.
        v[size_t(75 + j)] = v[size_t(51 + j)];
        v[size_t(75 + j)].Y = -2620;
    }
    v[99] = {0, -2620, 0};
    // Eight fins, each the first one turned about the y axis.
    const FigureVertex fin[8] = {{-773, -2560, 8949}, {0, -2560, 5120},     {-1946, -2560, 7699}, {-47, -2560, 19175},
                                 {0, -1280, 5120},    {-1946, -1280, 7699}, {-47, -1280, 19175},  {-773, -1280, 8949}};
    for (int k = 0; k < 8; ++k) {
        const double a = 45 * k * Degree;
        for (int p = 0; p < 8; ++p) {
            const FigureVertex& f = fin[p];
            // Turning leaves Y alone. For k = 2, a quarter turn, the point (0, -2560, 5120)
            // becomes (-5120, -2560, 0).
            v[size_t(100 + 8 * k + p)] = {Round(f.X * std::cos(a) - f.Z * std::sin(a)), f.Y,
                                          Round(f.X * std::sin(a) + f.Z * std::cos(a))};
        }
    }
    return v;
}

// A ring of 24 points on two levels: top outline, sides, bottom outline.
void AddRing(std::array<FigureEdge, FigureEdgeCount>& e, size_t& n, int base)
{
    // No bound is checked here. Each ring adds 144 edges and the eight fins 192, which makes
    // exactly the 480 of FigureEdgeCount; a change to the edges must change that constant too.
    auto add = [&](int a, int b) { e[n++] = {uint8_t(a), uint8_t(b)}; };
    for (int i = base; i <= base + 22; ++i)
        add(i + 1, i);
    add(base, base + 23);
    for (int i = 0; i < 24; ++i) {
        // The remainder closes the ring: with base 51 and i = 23, a is 74 and b is 51, with 98 and
        // 75 below them.
        const int a = base + i, b = base + (i + 1) % 24;
        const int a2 = a + 24, b2 = b + 24;
        add(b2, a2);
        add(a2, a);
        add(a, b);
        add(b, b2);
    }
    for (int i = base + 24; i <= base + 46; ++i)
        add(i, i + 1);
    add(base + 47, base + 24);
}

std::array<FigureEdge, FigureEdgeCount> BuildEdges()
{
    std::array<FigureEdge, FigureEdgeCount> e{};
    size_t n = 0;
    AddRing(e, n, 1);
    AddRing(e, n, 51);
    // Indexes within one fin: 1, 2 and 3 are the corners of the upper triangle with 0 inside it,
    // and 4, 5, 6 and 7 lie directly below 1, 2, 3 and 0.
    const int pairs[24][2] = {{1, 0}, {0, 2}, {2, 0}, {0, 3}, {3, 0}, {0, 1}, {4, 1}, {1, 5},
                              {2, 5}, {5, 1}, {5, 2}, {2, 6}, {3, 6}, {6, 2}, {6, 3}, {3, 4},
                              {1, 4}, {4, 3}, {5, 7}, {7, 4}, {6, 7}, {7, 5}, {4, 7}, {7, 6}};
    for (int k = 0; k < 8; ++k) {
        const int g = 100 + 8 * k;
        // The highest index is 100 + 56 + 7 = 163, which fits the uint8_t of an edge.
        for (const auto& pq : pairs)
            e[n++] = {uint8_t(g + pq[0]), uint8_t(g + pq[1])};
    }
    return e;
}

} // namespace

const std::array<FigureVertex, FigureVertexCount> FigureVertices = BuildVertices();
const std::array<FigureEdge, FigureEdgeCount> FigureEdges = BuildEdges();

// The order of the turns matters, since each works on the result of the one before. With A a
// quarter turn and B and C zero, (0, 1, 0) ends near (0, 0, -1).
TurnedVertex TransformVertex(float x, float y, float z, float A, float B, float C)
{
    const double cosA = std::cos(double(A)), sinA = std::sin(double(A));
    const float y1 = float(double(z) * sinA + double(y) * cosA);
    const float z1 = float(double(z) * cosA - double(y) * sinA);
    const double cosB = std::cos(double(B)), sinB = std::sin(double(B));
    const float x2 = float(double(z1) * sinB + double(x) * cosB);
    const float z2 = float(double(z1) * cosB - double(x) * sinB);
    const double cosC = std::cos(double(C)), sinC = std::sin(double(C));
    const float x3 = float(double(y1) * sinC + double(x2) * cosC);
    const float y3 = float(double(y1) * cosC - double(x2) * sinC);
    return {x3, y3, z2};
}

QPoint ProjectVertex(const TurnedVertex& v)
{
    // The viewer stands 30000 from the origin. The figure reaches less than 23000 from it, so d
    // stays above 7000 for any turn; other vertices must keep Z above -30000. As an example, X =
    // 15000 at Z = 0 gives 15000 * 50 / 30000 + 90 = 115.
    const float d = v.Z + 30000.0f;
    return QPoint(int(v.X * 50.0f / d + 90.0f), int(v.Y * 50.0f / d + 90.0f));
}

CAboutWnd::CAboutWnd(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About Kelvo"));
    setFixedSize(240, 330);

    auto* icon = new QLabel(this);
    const QIcon appIcon = QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_MessageBoxInformation)
                                                              : QApplication::windowIcon();
    icon->setPixmap(appIcon.pixmap(32, 32));
    icon->setGeometry(19, 27, 34, 34);

    auto* name = new QLabel(QStringLiteral("Kelvo"), this);
    name->setGeometry(69, 14, 160, 18);
    auto* maker1 = new QLabel(QStringLiteral("A small IRC client"), this);
    maker1->setGeometry(69, 32, 165, 18);
    auto* maker2 = new QLabel(QStringLiteral("Written by the Kelvo developers"), this);
    maker2->setWordWrap(true);
    maker2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    maker2->setGeometry(69, 50, 129, 34);

    VersionEdit = new QLineEdit(this);
    VersionEdit->setReadOnly(true);
    VersionEdit->setAlignment(Qt::AlignHCenter);
    VersionEdit->setGeometry(17, 86, 206, 22);
    // Typed characters reach the dialog itself, where the code is watched for.
    VersionEdit->setFocusPolicy(Qt::NoFocus);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    // Without focus the button cannot take typed characters from the dialog; being the default
    // button, it still answers Enter through QDialog.
    ok->setFocusPolicy(Qt::NoFocus);
    ok->setGeometry(85, 298, 70, 26);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFocusPolicy(Qt::StrongFocus);
    OnInitDialog();
}

bool CAboutWnd::OnInitDialog()
{
    VersionEdit->setText(QStringLiteral("Build version: ") + GetBuildVersion());
    std::fill(std::begin(LastKeys), std::end(LastKeys), u'\0');
    FigureOn = 0;
    return true;
}

void CAboutWnd::OnChar(QChar character)
{
    // A sliding window of three: after "avr" it holds a, v, r, and a further k makes it v, r, k,
    // which matches. Earlier characters therefore never spoil the code.
    LastKeys[0] = LastKeys[1];
    LastKeys[1] = LastKeys[2];
    LastKeys[2] = character.unicode();
    // The explicit length makes the initial zeros count as characters, so a window not yet filled
    // cannot match. Letter case is ignored.
    if (QString::fromUtf16(LastKeys, 3).compare(QStringLiteral("vrk"), Qt::CaseInsensitive) == 0) {
        FigureOn = 1;
        update();
    }
}

void CAboutWnd::keyPressEvent(QKeyEvent* event)
{
    // Keys without text, such as Shift alone, add nothing and so do not break the sequence.
    for (QChar character : event->text())
        OnChar(character);
    // The base class still has to see the key, as it handles Enter and Escape.
    QDialog::keyPressEvent(event);
}

void CAboutWnd::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void CAboutWnd::paintEvent(QPaintEvent*)
{
    if (!FigureOn)
        return;
    // Exclusive right and bottom edges: a box of 180 x 180.
    CBufferedPaintDC paint(this, QRect(QPoint(BoxLeft, BoxTop), QPoint(BoxRight - 1, BoxBottom - 1)), true);
    QPainter& painter = *paint.DrawingDC();
    // A buffer has its own origin at its corner, while direct drawing happens in dialog
    // coordinates and must be moved to the box.
    const QPoint origin = paint.Buffered() ? QPoint(0, 0) : paint.Rect().topLeft();
    // Clears the box so that no lines of an earlier pose remain.
    painter.fillRect(QRect(origin, paint.Rect().size()), palette().color(QPalette::Base));

    std::array<QPoint, FigureVertexCount> points;
    for (size_t i = 0; i < FigureVertices.size(); ++i) {
        const FigureVertex& v = FigureVertices[i];
        // The angles are radians per millisecond of the tick count: B makes a full turn in about
        // 5.5 seconds and A in about 3.8, so the pose depends on the time of painting, not on how
        // often it happens.
        const float B = float(GetTickCount()) * 0.0011494253f;
        const float A = float(GetTickCount()) * 0.0016666667f;
        points[i] = ProjectVertex(TransformVertex(float(v.X), float(v.Y), float(v.Z), A, B, 0.0f)) + origin;
    }
    painter.setPen(QPen(Qt::black, 1));
    for (const FigureEdge& edge : FigureEdges)
        painter.drawLine(points[edge.First], points[edge.Second]);
}
