#pragma once
// The scrolling text window of a conversation: Debug, Status, queries and a channel's text area.
#include "display/ConversationWnd.h"
#include "display/Log.h"
#include "display/ScrollRule.h"
#include "display/TextLine.h"
#include "util/PointerList.h"

#include <QPoint>
#include <QRect>
#include <mutex>
#include <vector>

class QScrollBar;

class CTextWnd : public CConversationWnd {
    Q_OBJECT
public:
    explicit CTextWnd(CServerWnd* owner, QWidget* parent = nullptr);
    ~CTextWnd() override;

    // Stores, shows and logs a line and raises Activity. Safe from any thread: off the UI thread
    // the line is queued and stored on the UI thread, keeping the order in which lines came.
    void AddLine(const QString& text, ColorRef color) override;
    // The log follows the new name (CLogSession::Rename).
    void SetName(const QString& name) override;

    // The text shown for a line: "[hh:mm:ss] " first while Timestamps is set.
    QString DisplayText(const TextLine& line) const;

    // "_" + Name + ".log" for plain windows, else Name + ".log".
    QString LogFileName() const;
    // Starts or closes the window's stretch of its log, unless this is the Debug window's log.
    void WriteLogHeader(const QString& word);
    // Writes the start header if it has not been written yet. It runs by itself at the first pass
    // of the event loop after construction (once the owner has set Name and Kind), or before the
    // first entry, rename or close, whichever comes first.
    void StartLog();

    // The scroll rule applied to this window's bar; the bottom reaches the newest line.
    int NextScrollPos(ScrollCode code, int thumb = 0) const;
    // Scrolls as a scroll message would: thumb is the thumb's offset from the range minimum.
    void Scroll(ScrollCode code, int thumb = 0);
    QScrollBar* ScrollBar() const { return Bar; }
    // The area lines are drawn in: the widget without its scroll bar.
    QRect ClientRect() const { return contentsRect(); }

    CPointerList<TextLine> Lines;   // oldest first
    int ScrollPos = 0;              // 1-based number of the line drawn at the bottom; 0 when empty
    QPoint TapPoint{-1, -1};        // last press; (-1, -1) when none
    int SelectedLine = -1;          // index of the line under TapPoint found by the last paint

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct PendingLine {
        QString Text;
        ColorRef Color;
        LocalTime Time;
    };

    void StoreLine(const QString& text, ColorRef color, const LocalTime& time);
    void FlushPending();
    void OnScrollAction(int action);

    QScrollBar* Bar;
    CLogSession Log;
    int WheelRemainder = 0;
    std::mutex PendingLock; // guards PendingLines only
    std::vector<PendingLine> PendingLines;
};
