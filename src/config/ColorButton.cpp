#include "config/ColorButton.h"

#include "config/Colors.h"

#include <QColorDialog>
#include <QPainter>

namespace {

ColorChooser& CurrentChooser()
{
    static ColorChooser chooser;
    return chooser;
}

bool DesktopChooseColor(QWidget* owner, ColorRef initial, ColorRef* chosen)
{
    // Custom colours start black each time: they are not kept between uses.
    for (int i = 0; i < QColorDialog::customCount(); ++i)
        QColorDialog::setCustomColor(i, QColor(Qt::black));
    QColorDialog dialog(ToQColor(initial), owner);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QColor picked = dialog.selectedColor();
    if (!picked.isValid())
        return false;
    *chosen = ToColorRef(picked);
    return true;
}

} // namespace

void SetColorChooser(ColorChooser chooser)
{
    CurrentChooser() = std::move(chooser);
}

bool ChooseColor(QWidget* owner, ColorRef initial, ColorRef* chosen)
{
    // Copied first: a chooser may replace itself while it runs.
    const ColorChooser chooser = CurrentChooser();
    return chooser ? chooser(owner, initial, chosen) : DesktopChooseColor(owner, initial, chosen);
}

CColorButton::CColorButton(QWidget* parent)
    : QPushButton(parent)
{
    // Enter in a text field must not open the chooser.
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QAbstractButton::clicked, this, &CColorButton::OnTap);
}

void CColorButton::SetColor(ColorRef color)
{
    SwatchColor = color;
    update();
}

void CColorButton::OnTap()
{
    ColorRef chosen = SwatchColor;
    if (ChooseColor(parentWidget(), SwatchColor, &chosen))
        SetColor(chosen);
}

void CColorButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, ToQColor(SwatchColor));
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    if (hasFocus()) {
        // A dotted inner mark so keyboard users see where they are.
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.drawRect(r.adjusted(2, 2, -3, -3));
    }
}
