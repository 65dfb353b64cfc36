// Placeholder until the channel bar lands: the bar paints nothing yet.
#include "core/ServerWnd.h"

#include <QEvent>
#include <QMenu>
#include <QWidget>

int CServerWnd::ButtonCount() const { return 0; }
int CServerWnd::ButtonWidth() const { return 0; }
int CServerWnd::WindowAtX(int) const { return -1; }
void CServerWnd::OnServerMenuCommand(int) {}
QMenu* CServerWnd::BuildButtonMenu() { return nullptr; }
void CServerWnd::OnSize() {}
void CServerWnd::paintEvent(QPaintEvent* event) { QWidget::paintEvent(event); }
void CServerWnd::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }
void CServerWnd::mouseReleaseEvent(QMouseEvent* event) { QWidget::mouseReleaseEvent(event); }
void CServerWnd::contextMenuEvent(QContextMenuEvent* event) { QWidget::contextMenuEvent(event); }
void CServerWnd::resizeEvent(QResizeEvent* event) { QWidget::resizeEvent(event); OnSize(); }
bool CServerWnd::event(QEvent* event) { return QWidget::event(event); }
