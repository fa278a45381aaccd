#include "ui/DialogUnits.h"

#include <cmath>

#include <QFontMetricsF>

DialogUnits::DialogUnits(const QFont &font)
{
    const QFontMetricsF metrics(font);
    // The average over the Latin letters, not the font's own average, which CJK faces
    // report as a full-width cell.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_charWidth = metrics.horizontalAdvance(letters) / letters.size();
    m_charHeight = metrics.height();
}

int DialogUnits::X(int units) const
{
    return static_cast<int>(std::lround(units * m_charWidth / 4.0));
}

int DialogUnits::Y(int units) const
{
    return static_cast<int>(std::lround(units * m_charHeight / 8.0));
}

QRect DialogUnits::Rect(int x, int y, int w, int h) const
{
    return QRect(X(x), Y(y), X(w), Y(h));
}
