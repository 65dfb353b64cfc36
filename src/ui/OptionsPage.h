#pragma once
// The base of the option pages: controls built from a template in dialog units, and scrolling
// of the controls themselves when the page is taller than the space the sheet gives it.
#include "config/ScrollRule.h"

#include <QRect>
#include <QWidget>
#include <vector>

class QScrollBar;

// Dialog units to pixels, fixed once from the dialog font: a horizontal unit is a quarter of the
// font's average character width, a vertical unit an eighth of its height.
struct DialogUnitScale {
    int BaseX, BaseY;
    QRect ToPixels(const QRect& units) const;
    int X(int units) const;
    int Y(int units) const;
};
const DialogUnitScale& DialogUnits();

enum class ControlKind {
    Label,         // static text
    CenteredLabel, // static text, centred
    Edit,          // text field
    DigitsEdit,    // text field that takes only digits
    CheckBox,
    WrapCheckBox, // check box whose text runs over several lines
    DropDownList, // the height is the dropped-down height
    PushButton,
};

struct ControlTemplate {
    int Id; // -1 for labels
    ControlKind Kind;
    const char* Text;
    int X, Y, Width, Height; // dialog units
};

struct PageTemplate {
    const char* Caption;
    int Width, Height; // dialog units
    std::vector<ControlTemplate> Controls;
};

class COptionsPage : public QWidget {
    Q_OBJECT
public:
    explicit COptionsPage(const PageTemplate& page, QWidget* parent = nullptr);

    // Stores the controls into Settings. Called only for pages whose controls exist.
    virtual void ApplyToSettings() = 0;

    // True once the page has been shown and its controls were made and filled.
    bool IsCreated() const { return Created; }
    // Makes and fills the controls now if they do not exist yet.
    void EnsureCreated();

    QString Caption() const;
    const PageTemplate& Template() const { return Page; }

    // The control with this identifier (labels have none); null when there is none.
    QWidget* GetDlgItem(int id) const;
    template <class T>
    T* Item(int id) const
    {
        return qobject_cast<T*>(GetDlgItem(id));
    }
    // Every control in template order, then those the page added itself.
    std::vector<QWidget*> Controls() const;
    // The first control that can take the keyboard.
    QWidget* FirstControl() const;

    // Sets the page to the sheet's space: all of it but the free strip at the bottom.
    void PlaceInSheet();

    // Moves every control vertically by offset - ScrollOffset, then ScrollOffset = offset.
    void ScrollChildren(int offset);
    // Scrolls as a scroll message would; thumb is the thumb's offset from the range minimum.
    void Scroll(ScrollCode code, int thumb = 0);
    QScrollBar* ScrollBar() const { return Bar; }
    int ScrollPosition() const;
    // The highest position the bar allows: ContentHeight - (page - 1).
    int ScrollLimit() const;

    static constexpr int FreeBottom = 50; // pixels left free below the page

    int ContentHeight = 0; // union of the controls' height + 10; 0 until created
    int ScrollOffset = 0;  // vertical offset applied to the controls, 0 or negative

protected:
    // Lays the page out; every page runs this first and then fills its controls.
    virtual void OnInitDialog();
    // Adds a control the template does not hold (it scrolls with the rest).
    void AddControl(int id, QWidget* control);

    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Entry {
        int Id;
        QWidget* Widget;
    };

    void CreateControls();
    void ResetScrollBar();
    void OnScrollAction(int action);
    // Scrolls just enough to bring a control that got the focus into view.
    void OnFocusChanged(QWidget* old, QWidget* now);
    void ApplyPosition(int pos);
    int VisibleHeight() const;

    const PageTemplate& Page;
    std::vector<Entry> Entries;
    QScrollBar* Bar;
    int BarPage = 0; // the bar's page in pixels
    bool Created = false;
    bool Creating = false;
    int WheelRemainder = 0;
};
