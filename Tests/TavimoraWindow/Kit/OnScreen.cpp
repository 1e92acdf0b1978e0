/*
 * Measures what reached the screen by comparing pixels. seenOnScreen cuts one widget out of a shot
 * of its window, and the counting functions take that or another image and return how many pixels
 * match or stray, leaving the limit to the caller. The two font functions at the end work from
 * metrics and look at no image.
 */
#include "OnScreen.h"

#include "ScreenReader.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavimora::test {

QImage seenOnScreen(QWidget* widget)
{
    QWidget* window = widget->window();
    const ScreenShot shot = ScreenShot::of(window);
    if (shot.framebuffer.isNull())
        return {};
    // The widget's rectangle is put in window coordinates first, then in device pixels, which is
    // how the framebuffer is indexed.
    return shot.framebuffer.copy(
        ScreenReader::inDevicePixels(window, QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())));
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

QColor commonestColour(const QImage& image)
{
    QHash<QRgb, int> counts;
    // Alpha is forced to opaque so that pixels alike in colour are counted together.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb best = 0;
    // An empty image leaves best at 0 and gives black; on a tie the hash's iteration order
    // decides.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

QColor over(const QColor& ground, const QColor& colour, double opacity)
{
    // At opacity 0.25, a channel of 0 over 255 gives 191.25, rounded to 191.
    const auto mix = [opacity](int a, int b) { return int(std::lround(a * (1 - opacity) + b * opacity)); };
    return QColor(mix(ground.red(), colour.red()), mix(ground.green(), colour.green()),
                  mix(ground.blue(), colour.blue()));
}

int pixelsOffTheBlend(const QImage& image, const QColor& ground, const QColor& ink, int tolerance)
{
    const double a[3] = {double(ground.red()), double(ground.green()), double(ground.blue())};
    const double d[3] = {ink.red() - a[0], ink.green() - a[1], ink.blue() - a[2]};
    const double length2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const double p[3] = {c.red() - a[0], c.green() - a[1], c.blue() - a[2]};
            // t is how far from ground (0) to ink (1) the nearest point of the line lies. With
            // white ground and black ink, mid grey is on the line at distance 0, while pure red
            // has t = 2/3 and lies about 208 away. Equal ground and ink leave no line, so t stays
            // 0 and the distance is taken from the ground.
            double t = length2 > 0 ? (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / length2 : 0;
            // Clamping makes a colour beyond either end count by its distance from that end.
            t = std::clamp(t, 0.0, 1.0);
            double distance2 = 0;
            for (int i = 0; i < 3; ++i)
                distance2 += (p[i] - t * d[i]) * (p[i] - t * d[i]);
            if (distance2 > double(tolerance) * tolerance)
                ++count;
        }
    return count;
}

int pixelsOffThePicture(const QImage& image, const QImage& picture, int tolerance)
{
    const QImage a = image.convertToFormat(QImage::Format_RGB32);
    const QImage b = picture.convertToFormat(QImage::Format_RGB32);
    // A picture too large to fit counts as wholly different; a null one gives 0.
    if (b.isNull() || b.width() > a.width() || b.height() > a.height())
        return b.width() * b.height();
    const auto difference = [](QRgb p, QRgb q) {
        return std::max(
            {std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
    };
    int fewest = b.width() * b.height();
    for (int top = 0; top + b.height() <= a.height(); ++top)
        for (int left = 0; left + b.width() <= a.width(); ++left) {
            int misses = 0;
            // A place is given up after the row in which its misses reach the best count so far,
            // as it can no longer win.
            for (int y = 0; y < b.height() && misses < fewest; ++y)
                for (int x = 0; x < b.width(); ++x)
                    if (difference(a.pixel(left + x, top + y), b.pixel(x, y)) > tolerance)
                        ++misses;
            fewest = std::min(fewest, misses);
        }
    return fewest;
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
