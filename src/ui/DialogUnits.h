#pragma once

#include <QFont>
#include <QRect>

// Turns a layout drawn in dialog units into pixels for a font: a horizontal unit is a
// quarter of the font's average character width, a vertical unit an eighth of its
// height, so the proportions hold whatever font and scaling the desktop uses.
class DialogUnits {
public:
    explicit DialogUnits(const QFont &font);
    int X(int units) const;
    int Y(int units) const;
    QRect Rect(int x, int y, int w, int h) const;

private:
    double m_charWidth;
    double m_charHeight;
};
