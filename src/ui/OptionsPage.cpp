/*
 * Builds an options page from its template when first needed and scrolls it by moving the controls
 * themselves. EnsureCreated runs OnInitDialog once, which makes the controls, measures their total
 * height and fits the page to the sheet; ResetScrollBar then sets the bar from that height. Bar
 * actions, the wheel and focus changes each work out a new position, which ApplyPosition turns
 * into a negative offset for ScrollChildren. Entries holds the controls that move, so the bar,
 * which is not in it, stays put.
 */
#include "ui/OptionsPage.h"

#include "config/Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWheelEvent>
#include <algorithm>

namespace {

// Rounds to the nearest whole number with halves away from zero: 5 * 7 / 4 is (35 + 2) / 4 = 9,
// and -30 / 4 is (-30 - 2) / 4 = -8. The 64-bit product keeps the multiplication from overflowing.
// The denominator must be positive.
int MulDiv(int value, int numerator, int denominator)
{
    const int64_t product = int64_t(value) * numerator;
    const int64_t half = denominator / 2;
    return int(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}

// A check box whose text wraps inside its rectangle.
class CWrapCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // Wrapped text can fill the whole rectangle, so a click anywhere in it toggles the box.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        QStyleOptionButton indicator = option;
        indicator.rect = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
        // The style may centre the indicator vertically; moving it to the top lines it up with the
        // first line of text.
        indicator.rect.moveTop(0);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &indicator, &p, this);
        const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
        // Text starts after the indicator and the style's gap: a right edge of 12 and a gap of 6
        // give 12 + 1 + 6 = 19, as right() is the last pixel inside.
        const QRect textRect = rect().adjusted(indicator.rect.right() + 1 + gap, 0, 0, 0);
        style()->drawItemText(&p, textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, palette(), isEnabled(),
                              text(), QPalette::WindowText);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = textRect;
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
};

QWidget* MakeControl(const ControlTemplate& t, QWidget* parent)
{
    const QString text = QString::fromUtf8(t.Text ? t.Text : "");
    switch (t.Kind) {
    case ControlKind::Label:
    case ControlKind::CenteredLabel: {
        auto* label = new QLabel(text, parent);
        // Plain text keeps Qt from reading a template string as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment((t.Kind == ControlKind::CenteredLabel ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        return label;
    }
    case ControlKind::Edit:
    case ControlKind::DigitsEdit: {
        auto* edit = new QLineEdit(parent);
        edit->setMaxLength(SettingStringLimit);
        // The pattern also matches an empty field, so the user can clear it. The edit owns the
        // validator.
        if (t.Kind == ControlKind::DigitsEdit)
            edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
        return edit;
    }
    case ControlKind::CheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::WrapCheckBox:
        return new CWrapCheckBox(text, parent);
    case ControlKind::DropDownList:
        return new QComboBox(parent);
    case ControlKind::PushButton: {
        auto* button = new QPushButton(text, parent);
        // Inside a dialog an auto-default button could be pressed by Enter while it has the focus.
        button->setAutoDefault(false);
        return button;
    }
    }
    // A kind outside the enumerators gets a plain widget, so the caller has no null to handle.
    return new QWidget(parent);
}

} // namespace

int DialogUnitScale::X(int units) const
{
    return MulDiv(units, BaseX, 4);
}
int DialogUnitScale::Y(int units) const
{
    return MulDiv(units, BaseY, 8);
}

QRect DialogUnitScale::ToPixels(const QRect& units) const
{
    // Width and height are scaled on their own, not taken from scaled edges, so controls of equal
    // size in units get equal size in pixels wherever they stand.
    return QRect(X(units.x()), Y(units.y()), X(units.width()), Y(units.height()));
}

const DialogUnitScale& DialogUnits()
{
    // Fixed at first use, the way a dialog's units come from its font once.
    static const DialogUnitScale scale = [] {
        const QFontMetrics metrics(QApplication::font());
        const int advance = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        DialogUnitScale s;
        // Averages the 52 letters with rounding: an advance of 390 gives 390 / 26 = 15, then (15 +
        // 1) / 2 = 8 for an average of 7.5. The lower limit of 1 keeps the units from collapsing
        // to zero.
        s.BaseX = std::max(1, (advance / 26 + 1) / 2);
        s.BaseY = std::max(1, metrics.height());
        return s;
    }();
    return scale;
}

// The template is kept by reference and must outlive the page. Controls are not made here, because
// a virtual call from this constructor would not reach the derived page's OnInitDialog.
COptionsPage::COptionsPage(const PageTemplate& page, QWidget* parent)
    : QWidget(parent)
    , Page(page)
{
    Bar = new QScrollBar(Qt::Vertical, this);
    Bar->setFocusPolicy(Qt::NoFocus);
    Bar->setSingleStep(1);
    Bar->setRange(0, 0);
    Bar->hide();
    connect(Bar, &QAbstractSlider::actionTriggered, this, &COptionsPage::OnScrollAction);
    connect(qApp, &QApplication::focusChanged, this, &COptionsPage::OnFocusChanged);
}

QString COptionsPage::Caption() const
{
    return QString::fromUtf8(Page.Caption);
}

void COptionsPage::EnsureCreated()
{
    if (Created || Creating)
        return;
    // Creating stops a nested call from building the controls twice. Created is set afterwards, so
    // Scroll and the focus handler stay idle until the page is filled.
    Creating = true;
    OnInitDialog();
    Creating = false;
    Created = true;
    // The sheet's space may have been set before the controls existed.
    ResetScrollBar();
}

void COptionsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    EnsureCreated();
}

void COptionsPage::CreateControls()
{
    const DialogUnitScale& units = DialogUnits();
    for (const ControlTemplate& t : Page.Controls) {
        QWidget* control = MakeControl(t, this);
        QRect place = units.ToPixels(QRect(t.X, t.Y, t.Width, t.Height));
        // A closed drop-down list is as tall as it draws itself; the template gives the open height.
        if (t.Kind == ControlKind::DropDownList)
            place.setHeight(control->sizeHint().height());
        // The template was sized for a smaller font: a label keeps all of its text.
        if (t.Kind == ControlKind::Label || t.Kind == ControlKind::CheckBox)
            place.setWidth(std::max(place.width(), control->sizeHint().width()));
        control->setGeometry(place);
        control->show();
        // Entries keeps the template's order, which FirstControl and Controls rely on.
        Entries.push_back({t.Id, control});
    }
}

void COptionsPage::OnInitDialog()
{
    CreateControls();
    if (!Entries.empty()) {
        QRect all = Entries.front().Widget->geometry();
        for (const Entry& e : Entries)
            all = all.united(e.Widget->geometry());
        // The gap above the topmost control is not counted: controls from pixel 10 to 268 are 258
        // high and give 268. AddControl does not enlarge this, so added controls should fit within
        // the template's extent.
        ContentHeight = all.height() + 10;
    }
    PlaceInSheet();
}

void COptionsPage::AddControl(int id, QWidget* control)
{
    control->setParent(this);
    Entries.push_back({id, control});
    // A newly added control would otherwise lie above the bar and could cover it.
    Bar->raise();
}

QWidget* COptionsPage::GetDlgItem(int id) const
{
    // Labels share the id -1, so a search for it would return an arbitrary one.
    if (id == -1)
        return nullptr;
    for (const Entry& e : Entries)
        if (e.Id == id)
            return e.Widget;
    return nullptr;
}

std::vector<QWidget*> COptionsPage::Controls() const
{
    std::vector<QWidget*> all;
    for (const Entry& e : Entries)
        all.push_back(e.Widget);
    return all;
}

QWidget* COptionsPage::FirstControl() const
{
    // isVisibleTo ignores whether the page itself is shown, so this also works on a page that is
    // still hidden.
    for (const Entry& e : Entries)
        if (e.Widget->isVisibleTo(this) && e.Widget->isEnabled() && (e.Widget->focusPolicy() & Qt::TabFocus))
            return e.Widget;
    return nullptr;
}

void COptionsPage::PlaceInSheet()
{
    QWidget* sheet = parentWidget();
    if (!sheet)
        return;
    const QRect client = sheet->rect();
    setGeometry(client.left(), client.top(), client.width(), std::max(0, client.height() - FreeBottom));
}

int COptionsPage::VisibleHeight() const
{
    // Without a sheet the strip is added and taken off again, which leaves the page's own height.
    const int client = parentWidget() ? parentWidget()->height() : height() + FreeBottom;
    return std::max(1, client - FreeBottom);
}

void COptionsPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    ResetScrollBar();
}

void COptionsPage::ResetScrollBar()
{
    const int barWidth = Bar->sizeHint().width();
    Bar->setGeometry(width() - barWidth, 0, barWidth, height());
    // Before the controls are measured there is no range to set; EnsureCreated calls again once
    // they exist.
    if (ContentHeight == 0)
        return;
    // The range is 0 .. ContentHeight with a page of the visible height; the Qt bar's
    // maximum is the highest position that range allows.
    BarPage = VisibleHeight();
    Bar->setPageStep(BarPage);
    Bar->setRange(0, std::max(0, ScrollLimit()));
    Bar->setValue(0);
    Bar->setVisible(ScrollLimit() > 0);
    Bar->raise();
    // Matches the bar's reset to 0, so the controls return to their unscrolled places after a
    // resize.
    ScrollChildren(0);
}

int COptionsPage::ScrollPosition() const
{
    return Bar->value();
}

int COptionsPage::ScrollLimit() const
{
    return ContentHeight - (BarPage - 1);
}

void COptionsPage::ScrollChildren(int offset)
{
    for (const Entry& e : Entries) {
        const QPoint at = e.Widget->pos();
        // Moves by the difference from the offset already applied: going from -30 to -50 shifts
        // the controls by -20. Moving a control vertically by other means would carry over into
        // later scrolling.
        e.Widget->move(at.x(), at.y() + offset - ScrollOffset);
    }
    ScrollOffset = offset;
}

void COptionsPage::ApplyPosition(int pos)
{
    ScrollChildren(-pos);
    update();
}

void COptionsPage::Scroll(ScrollCode code, int thumb)
{
    if (!Created)
        return;
    const int pos = NextScrollPos(0, ContentHeight, BarPage, Bar->value(), code, thumb, false);
    Bar->setValue(pos);
    ApplyPosition(pos);
}

void COptionsPage::OnScrollAction(int action)
{
    ScrollCode code;
    if (!ScrollCodeForAction(action, &code))
        return;
    // While the action runs the bar still holds its old value; the slider shows the dragged spot.
    const int pos = NextScrollPos(0, ContentHeight, BarPage, Bar->value(), code, Bar->sliderPosition() - Bar->minimum(),
                                  false);
    // Qt copies the slider position into the value after this signal, so the position is what has
    // to be corrected here.
    Bar->setSliderPosition(pos);
    ApplyPosition(pos);
}

void COptionsPage::OnFocusChanged(QWidget*, QWidget* now)
{
    if (!Created || !now || !Bar->isVisible())
        return;
    QWidget* control = now;
    // The signal covers the whole application. The walk up finds the page's direct child that
    // holds the focus, or ends at null for widgets elsewhere.
    while (control && control->parentWidget() != this)
        control = control->parentWidget();
    if (!control || std::none_of(Entries.begin(), Entries.end(), [&](const Entry& e) { return e.Widget == control; }))
        return;
    const QRect place = control->geometry();
    int pos = Bar->value();
    if (place.top() < 0)
        pos += place.top();
    else if (place.bottom() >= BarPage)
        pos += std::min(place.top(), place.bottom() - BarPage + 1);
    else
        return;
    Scroll(SB_THUMBPOSITION, pos);
}

void COptionsPage::wheelEvent(QWheelEvent* event)
{
    if (!Bar->isVisible()) {
        // An ignored event goes on to the parent, so a page that fits does not swallow the wheel.
        event->ignore();
        return;
    }
    // One notch moves by the height of a line of labels.
    WheelRemainder += event->angleDelta().y();
    // Small steps add up until they make a notch of 120: three of 50 give 150, one notch with 30
    // left over. Division truncates towards zero, so -150 likewise gives -1 and leaves -30.
    const int notches = WheelRemainder / 120;
    WheelRemainder -= notches * 120;
    if (notches != 0)
        Scroll(SB_THUMBPOSITION, Bar->value() - notches * DialogUnits().Y(10));
    event->accept();
}
