#pragma once
// The colour swatch of the Colors page: shows SwatchColor, and a tap lets the user pick another.
#include "config/Settings.h"

#include <QPushButton>
#include <functional>

// Asks the user for a colour, starting from initial; true and *chosen set when confirmed,
// false when cancelled. owner is the window the chooser belongs to.
using ColorChooser = std::function<bool(QWidget* owner, ColorRef initial, ColorRef* chosen)>;

// Replaces the desktop's colour chooser (tests); an empty function restores QColorDialog.
void SetColorChooser(ColorChooser chooser);
// Runs the current chooser.
bool ChooseColor(QWidget* owner, ColorRef initial, ColorRef* chosen);

class CColorButton : public QPushButton {
    Q_OBJECT
public:
    explicit CColorButton(QWidget* parent = nullptr);

    // Stores the colour and repaints the swatch.
    void SetColor(ColorRef color);
    ColorRef GetColor() const { return SwatchColor; }

    // What a tap does: the chooser starts from the swatch; only a confirmed choice changes it.
    void OnTap();

    ColorRef SwatchColor = 0;

protected:
    void paintEvent(QPaintEvent* event) override;
};
