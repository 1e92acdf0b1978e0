#include "OnScreen.h"

#include "ScreenReader.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QWidget>

#include <cstdlib>

namespace tavimora::test {

QImage seenOnScreen(QWidget* widget)
{
    QWidget* window = widget->window();
    const ScreenShot shot = ScreenShot::of(window);
    if (shot.framebuffer.isNull())
        return {};
    return shot.framebuffer.copy(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()));
}

int pixelsNear(const QImage& image, const QColor& colour, int tolerance)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

bool digitsOfEqualWidth(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit)
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero))
            return false;
    return true;
}

QString familyWithUnequalDigits()
{
    for (const QString& family : QFontDatabase::families())
        if (!digitsOfEqualWidth(QFont(family, 10)))
            return family;
    return {};
}

}
