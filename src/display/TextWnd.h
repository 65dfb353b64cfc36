#pragma once
// The scrolling text window of a conversation: Debug, Status, queries and a channel's text area.
#include "display/ConversationWnd.h"
#include "display/LineLayout.h"
#include "display/Log.h"
#include "config/ScrollRule.h"
#include "display/TextLine.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class CFindBar;
class QMenu;
class QScrollBar;

// Commands of the conversation's popup menu.
namespace textcmd {
constexpr int Copy = 57634;     // the selected text
constexpr int CopyLine = 32840; // the whole line under the pointer, without codes
constexpr int OpenLink = 32841; // the web address the popup was opened on
constexpr int CopyLink = 32842;
} // namespace textcmd

// The Debug window keeps at most this many lines, whatever ScrollbackLines says.
inline constexpr int DebugLineLimit = 2000;

class CTextWnd : public CConversationWnd {
    Q_OBJECT
public:
    explicit CTextWnd(QWidget* parent = nullptr);
    ~CTextWnd() override;

    // Stores, shows and logs a line and raises Activity. Safe from any thread: off the UI thread
    // the line is queued and stored on the UI thread, keeping the order in which lines came.
    void AddLine(const QString& text, LineKind kind) override;
    // The log follows the new name (CLogSession::Rename).
    void SetName(const QString& name) override;
    // Marks the newest line as one that mentions the user.
    void MarkNewestMention();
    // /clear: every stored line goes from the window (not from the log).
    void ClearText();

    // The text shown for a line: "[hh:mm:ss] " first while Timestamps is set.
    QString DisplayText(const TextLine& line) const;

    // "_" + Name + ".log" for plain windows, else Name with A-Z in lower case + ".log".
    QString LogFileName() const;
    // The name a log is kept under: channels and queries fold A-Z.
    QString LogFoldedName() const;
    // Starts or closes the window's stretch of its log, unless this is the Debug window's log.
    void WriteLogHeader(const QString& word);
    // Writes the start header if it has not been written yet. It runs by itself at the first pass
    // of the event loop after construction (once the owner has set Name and Kind), or before the
    // first entry, rename or close, whichever comes first.
    void StartLog();
    // How many lines this window keeps (the byte budgets of ScrollbackBudget.h may keep fewer).
    int LineLimit() const;
    // Drops the oldest lines for the overall byte budget; the view stays on what it showed.
    void ShedOldestLines(int count);

signals:
    // A log entry could not be written (told once until a write succeeds again).
    void LogWriteFailed(const QString& text);

public:
    // The scroll rule applied to this window's bar; the bottom reaches the newest line.
    int NextScrollPos(ScrollCode code, int thumb = 0) const;
    // Scrolls as a scroll message would: thumb is the thumb's offset from the range minimum.
    void Scroll(ScrollCode code, int thumb = 0);
    // A screen up or down: the top line becomes the bottom one, or the bottom one the top.
    void PageUp();
    void PageDown();
    // The 1-based number of the last line that fits whole on the first page (at least 1 while
    // there are lines): where SB_TOP scrolls to.
    int FirstPageBottom();
    // The 1-based number of the lowest line drawn whole by the last LayOutVisible.
    int ShownBottom() const;
    // True while the newest line is at the bottom: new lines then scroll the view.
    bool Following() const { return ScrollPos >= Lines.GetCount(); }
    QScrollBar* ScrollBar() const { return Bar; }
    // The area lines are drawn in: the widget without its scroll bar.
    QRect ClientRect() const { return contentsRect(); }

    // The selected text without codes, lines joined by line feeds; empty when nothing is selected.
    QString SelectedText() const;
    bool HasSelection() const;
    // Copy, Copy line, Open link and Copy link; false for other identifiers.
    bool OnCommand(int id);
    // The popup for a point in client coordinates; on a web address it starts with Open link
    // and Copy link. Caller owns it.
    QMenu* BuildContextMenu(const QPoint& at);
    // The web address under a point in client coordinates, as last laid out; empty for none.
    QString LinkAt(const QPoint& at) const;

    // Where the user stopped reading: the newest line now. Runs by itself when the window is
    // left (hidden, or its top-level window loses the focus).
    void MarkRead();
    // Index of the line the marker is drawn under, or -1 when none shows: nothing was marked,
    // no newer line came since, or the marked line was dropped.
    int MarkerIndex() const;

    // Opens the find bar at the foot of the window and gives it the keyboard (Ctrl+F anywhere in
    // the window's top-level window while the view shows); again, it selects the query.
    void OpenFind();
    // Closes it: the highlights go and the keyboard goes back where it was (Escape).
    void CloseFind();
    bool FindOpen() const;
    // Finds text toward older lines (or newer ones) from the current match, or with none from the
    // foot of the view (the top for newer), wrapping round at either end; the match's line is
    // scrolled into view. With again false a current match that still matches stays (the query
    // grew). Case-insensitive unless matchCase. False when the text is nowhere.
    bool Find(const QString& text, bool older, bool matchCase, bool again = true);
    struct FindMatch {
        int Index = -1; // line index; -1 for no match
        int Start = 0;  // in the line's shown text without codes, time stamp included
        int Length = 0;
    };
    FindMatch CurrentMatch() const;
    // The find bar (made the first time it is asked for).
    CFindBar* FindBar();

    // The layout the next paint uses for line index (laid out now when not cached).
    const LaidOutLine& LayoutOf(int index);
    // Finds the bands of the lines the window shows now, as the next paint draws them: upward
    // from ScrollPos at the bottom, or the first page from the top when the lines up to ScrollPos
    // leave room above the first of them and newer lines follow.
    void LayOutVisible();
    // The bands of the lines shown, bottom first: index and band.
    struct DrawnBand {
        int Index;
        QRect Band;
    };
    const std::vector<DrawnBand>& DrawnBands() const { return Bands; }

    CLineStore Lines;        // oldest first
    int ScrollPos = 0;       // 1-based number of the line drawn at the bottom; 0 when empty
    QPoint TapPoint{-1, -1}; // last press; (-1, -1) when none
    int SelectedLine = -1;   // index of the line under the last press or popup
    QString MenuLink;        // the web address under the last popup; empty for none

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct PendingLine {
        QString Text;
        LineKind Kind;
        LocalTime Time;
    };
    struct CachedLayout {
        std::unique_ptr<LaidOutLine> Layout;
        quint64 UsedAt = 0; // paint number
    };
    // A place in the text: a line (numbered across drops) and a character of its plain text.
    struct TextPos {
        qint64 Line = -1;
        int Char = 0;
        bool operator<(const TextPos& o) const { return Line != o.Line ? Line < o.Line : Char < o.Char; }
        bool operator==(const TextPos& o) const = default;
    };

    void StoreLine(const QString& text, LineKind kind, const LocalTime& time);
    // The oldest lines and their layouts go; ScrollPos and SelectedLine follow what remains.
    void DropOldestLines(int count);
    // The scroll bar at the right, the find bar at the foot while it is open.
    void PlaceChildren();
    // A line's shown text without codes, as its layout holds it.
    QString SearchText(int index) const;
    void ShowMatchLine(int index);
    QList<QTextLayout::FormatRange> FindHighlights(qint64 line, const QString& plain) const;
    void FlushPending();
    void OnScrollAction(int action);
    void SetScrollPos(int pos);
    LayoutParams CurrentParams() const;
    // Index and character under a point; index -1 when no drawn line is there.
    int LineAt(const QPoint& at, int* ch = nullptr) const;
    const LaidOutLine* DrawnLayout(int index) const;
    void EvictLayouts(size_t drawn);
    QList<QTextLayout::FormatRange> SelectionFor(qint64 line, int length) const;
    void CopyText(const QString& text);

    QScrollBar* Bar;
    // A whole-window repaint is asked for and not yet painted: a flood asks once per paint,
    // not once per line.
    bool RepaintAsked = false;
    CLogSession Log;
    // LogFileName for the Kind and Name it was last made for: escaping the name per line costs.
    mutable QString LogNameCache, LogNameFor;
    mutable int LogNameKind = -1;
    int WheelRemainder = 0;
    std::mutex PendingLock; // guards PendingLines only
    std::vector<PendingLine> PendingLines;

    LayoutParams Params;   // what the cached layouts were made with
    int LaidOutStamps = 0; // and the Timestamps setting they saw
    std::unordered_map<qint64, CachedLayout> Layouts;
    quint64 PaintCount = 0;
    std::vector<DrawnBand> Bands;
    qint64 Marker = -1; // the line read last (numbered across drops); -1 for none

    CFindBar* Finder = nullptr;
    QPointer<QWidget> FocusBeforeFind;
    QString FindQuery;
    Qt::CaseSensitivity FindCase = Qt::CaseInsensitive;
    qint64 MatchLine = -1; // numbered across drops; -1 for none
    int MatchStart = 0;
    int MatchLength = 0;

    TextPos Anchor, Cursor; // selection ends; no selection while equal
    bool Dragging = false;
    bool Pressed = false;
    QPoint PressPoint;
};

// The colour of the line that marks where the user stopped reading (red, as other clients draw it).
QColor MarkerLineColor();

// The text view of a conversation window: the window itself, or a channel's text area.
CTextWnd* TextViewOf(CConversationWnd* window);
