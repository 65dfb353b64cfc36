#include "display/BufferedPaintDC.h"

#include <QTimer>

#include "config/Settings.h"

#include <QWidget>

CBufferedPaintDC::CBufferedPaintDC(QWidget* window, const QRect& rect, bool repaint)
    : Window(window)
    , Repaint(repaint)
    , Target(std::make_unique<QPainter>(window))
{
    Area = rect.width() == 0 || rect.isNull() ? window->contentsRect() : rect;
    // Nothing to buffer for an empty area: a null pixmap cannot be painted on.
    if ((Settings.OffscreenBuffering == 0 && !repaint) || Area.isEmpty()) {
        Drawing = Target.get();
        return;
    }
    const qreal ratio = window->devicePixelRatioF();
    Bitmap = QPixmap(Area.size() * ratio);
    Bitmap.setDevicePixelRatio(ratio);
    Offscreen = std::make_unique<QPainter>(&Bitmap);
    // Same hints as the widget painter, so both ways produce the same pixels.
    Offscreen->setRenderHints(Target->renderHints());
    Offscreen->setFont(Target->font());
    Offscreen->setPen(Target->pen());
    Offscreen->setBackground(Target->background());
    Drawing = Offscreen.get();
}

CBufferedPaintDC::~CBufferedPaintDC()
{
    if (Offscreen) {
        Offscreen->end();
        Offscreen.reset();
        Target->setCompositionMode(QPainter::CompositionMode_Source);
        Target->drawPixmap(Area.topLeft(), Bitmap);
        Bitmap = QPixmap();
        // The next frame follows at display rate rather than as fast as the loop spins,
        // which would keep a whole core busy while the box is shown.
        if (Repaint)
            QTimer::singleShot(RepaintIntervalMs, Window, qOverload<>(&QWidget::update));
    }
    Target->end();
}
