#pragma once
// The paint-time drawing context of custom-painted widgets. Used inside paintEvent only.
//
// Without OffscreenBuffering it paints straight onto the widget. With it, drawing goes into an
// off-screen pixmap covering the rectangle, copied onto the widget when the context ends.
// A fixed rectangle with the repaint flag set is always buffered and asks for another paint
// after the copy (a box that keeps redrawing while the window is idle).
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <memory>

class QWidget;

class CBufferedPaintDC {
public:
    // An empty rectangle (zero width) stands for the widget's client area, its contentsRect().
    CBufferedPaintDC(QWidget* window, const QRect& rect = QRect(), bool repaint = false);
    ~CBufferedPaintDC();
    CBufferedPaintDC(const CBufferedPaintDC&) = delete;
    CBufferedPaintDC& operator=(const CBufferedPaintDC&) = delete;

    // The pause before the repainting box's next frame (about 60 frames a second).
    static constexpr int RepaintIntervalMs = 16;

    // The painter to draw with. When buffered, its (0, 0) is the rectangle's top-left corner.
    QPainter* DrawingDC() { return Drawing; }
    bool Buffered() const { return Offscreen != nullptr; }
    QRect Rect() const { return Area; }

private:
    QWidget* Window;
    bool Repaint;
    std::unique_ptr<QPainter> Target;
    QPainter* Drawing = nullptr;
    std::unique_ptr<QPainter> Offscreen;
    QPixmap Bitmap;
    QRect Area;
};
