/*
 * Paints with and without an offscreen buffer and compares the pixels. A text window is drawn once
 * with OffscreenBuffering at 0 and once at 1, and both images must be equal. BoxWidget then uses
 * the fixed-box form of CBufferedPaintDC, which buffers whatever the setting, has its origin at
 * the corner of the box and keeps asking for another paint; the widget counts its paints to show
 * this.
 */
#include "display/BufferedPaintDC.h"

#include "ProgramDirTest.h"
#include "TextWndSupport.h"
#include "config/Colors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

namespace {

class BufferedPaintDCTest : public ProgramDirTest {
protected:
    void SetUp() override
    {
        ProgramDirTest::SetUp();
        Settings.ConversationFont = QStringLiteral("DejaVu Sans");
    }
};

TEST_F(BufferedPaintDCTest, OffscreenPaintEqualsDirectPaint)
{
    const struct {
        const char* Description;
        int Timestamps;
        int StripColorCodes;
        bool Tapped;
    } cases[] = {
        {"plain", 0, 0, false},
        {"time stamps and stripping", 1, 1, false},
        {"with a highlighted line", 0, 0, true},
    };
    for (const auto& c : cases) {
        Settings.Timestamps = c.Timestamps;
        Settings.StripColorCodes = c.StripColorCodes;
        auto w = MakeTextWnd(KindQuery, "alice", 180, 120);
        w->AddLine("* bob (b@h) has joined #a", LineKind::Join);
        w->AddLine(QStringLiteral("<bob> \x03" "04colour & more text that has to wrap somewhere"),
                   LineKind::Talk);
        w->AddLine("http://example.org/a/very/long/address/that/cannot/fit.html", LineKind::Action);
        // The press comes before both paints, so the highlight has to be in both images.
        if (c.Tapped)
            Press(w.get(), QPoint(4, w->ClientRect().bottom() - 2));

        Settings.OffscreenBuffering = 0;
        const QImage direct = Paint(w.get());
        Settings.OffscreenBuffering = 1;
        const QImage buffered = Paint(w.get());
        EXPECT_EQ(direct.size(), buffered.size()) << c.Description;
        EXPECT_TRUE(direct == buffered) << c.Description;
    }
}

// A widget that paints a fixed box: red at the box's own (0, 0).
class BoxWidget : public QWidget {
public:
    int Paints = 0;
    bool WasBuffered = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++Paints;
        {
            // The braces end this painter before the box gets its own: Qt allows one active
            // painter on a widget at a time, and the white has to lie under the red.
            CBufferedPaintDC whole(this);
            whole.DrawingDC()->fillRect(rect(), Qt::white);
        }
        CBufferedPaintDC box(this, QRect(10, 20, 30, 15), true);
        WasBuffered = box.Buffered();
        box.DrawingDC()->fillRect(QRect(0, 0, 30, 15), Qt::red);
    }
};

TEST_F(BufferedPaintDCTest, FixedBoxIsAlwaysOffscreenAndAsksForAnotherPaint)
{
    // With the setting off, only the box rule can make Buffered() true.
    Settings.OffscreenBuffering = 0;
    BoxWidget w;
    w.resize(100, 80);
    const QImage image = w.grab().toImage();
    EXPECT_TRUE(w.WasBuffered);
    // The box covers x 10 to 39 and y 20 to 34. Two opposite corners must be red and the pixels
    // just outside white.
    EXPECT_EQ(QColor(image.pixel(10, 20)), QColor(Qt::red));
    EXPECT_EQ(QColor(image.pixel(39, 34)), QColor(Qt::red));
    EXPECT_EQ(QColor(image.pixel(9, 20)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(40, 34)), QColor(Qt::white));
    EXPECT_EQ(QColor(image.pixel(10, 35)), QColor(Qt::white));

    w.show();
    // grab() has painted already, so the count starts here.
    const int before = w.Paints;
    QElapsedTimer waited;
    waited.start();
    // The time limit turns a box that never repaints into a failure instead of a hang.
    while (w.Paints < before + 3 && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(w.Paints, before + 3) << "the box repaints itself while idle";
    w.hide();
}

} // namespace
