#pragma once
// The find bar at the foot of a conversation: a query, Next (older) and Previous (newer), a
// Match case box and what was found. Enter finds the next match back, Shift+Enter the previous
// one, Escape closes the bar; PageUp and PageDown still page the conversation.
#include <QWidget>

class CTextWnd;
class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

class CFindBar : public QWidget {
    Q_OBJECT
public:
    // A child of view, hidden until the view opens it.
    explicit CFindBar(CTextWnd* view);

    QLineEdit* Query() const { return Edit; }
    QCheckBox* MatchCase() const { return Case; }
    // "No match" while the query is nowhere in the conversation; empty otherwise.
    QString Status() const;
    // Finds again from the current match: toward older lines, or newer ones.
    void FindNext();
    void FindPrevious();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // again false keeps a match that still matches (the query grew or the case changed).
    void Search(bool older, bool again);

    CTextWnd* View;
    QLineEdit* Edit;
    QToolButton* Next;
    QToolButton* Previous;
    QCheckBox* Case;
    QLabel* Found;
    QToolButton* Close;
};
