#pragma once
// Helpers for the text window tests: windows, pointer events and paints.
#include "display/LineLayout.h"
#include "display/TextWnd.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <memory>

inline std::unique_ptr<CTextWnd> MakeTextWnd(int kind, const QString& name, int width = 200, int height = 150)
{
    auto w = std::make_unique<CTextWnd>(nullptr);
    w->Name = name;
    w->Kind = kind;
    w->resize(width, height);
    return w;
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint at)
{
    QMouseEvent event(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

inline void Press(QWidget* w, QPoint at) { SendMouse(w, QEvent::MouseButtonPress, at); }
inline void Release(QWidget* w, QPoint at) { SendMouse(w, QEvent::MouseButtonRelease, at); }

// Runs the window's paint and returns what it drew.
inline QImage Paint(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Height of a line's band as the paint lays it out.
inline int BandHeight(CTextWnd& w, int index)
{
    return w.LayoutOf(index).Height;
}

// Opens the popup at a point and runs one of its commands.
inline void RunPopupCommand(CTextWnd& w, QPoint at, int id)
{
    std::unique_ptr<QMenu> menu(w.BuildContextMenu(at));
    w.OnCommand(id);
}

inline void Drag(QWidget* w, QPoint from, QPoint to)
{
    Press(w, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), w->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &move);
    Release(w, to);
}
