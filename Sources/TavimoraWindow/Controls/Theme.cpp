/*
 * Supplies the window's shared colours, fonts, icons and plain-text helpers. An icon is looked for
 * by symbol name in three places in turn: the desktop's icon theme, the drawings made here, and
 * the widget style's standard icons. The plain `symbol` returns what it finds as it is, while the
 * coloured forms go through `oneColour`, which wraps the find in an icon engine that renders it in
 * one ink at the pixel size asked for. Fonts are scaled from the application's font at each call.
 * Fonts and icons read `QApplication`, so it must exist before they are asked for.
 */
#include "Controls/Theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHash>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace tavimora::Theme {

QColor crimson()
{
    // In steps of 0 to 255 this is about 201, 31, 38.
    static const QColor colour = QColor::fromRgbF(0.788f, 0.122f, 0.149f, 1.0f);
    return colour;
}

QColor green()
{
    // The success green of the GNOME palette, which the other desktops' greens sit close to.
    static const QColor colour(0x26, 0xa2, 0x69);
    return colour;
}

// Changes only the selection and link colours. The disabled group is left out, so a disabled
// widget keeps the selection colours it had.
void tint(QWidget* widget)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, crimson());
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, crimson());
    }
    widget->setPalette(palette);
}

// Fades the text by letting the background through instead of choosing a grey, so it works on
// light and dark palettes alike. The alpha is set, not multiplied, so fading a colour twice gives
// 0.62 again.
QColor secondaryText(const QPalette& palette)
{
    QColor secondary = palette.color(QPalette::WindowText);
    secondary.setAlphaF(0.62f);
    return secondary;
}

// Sets both roles because labels draw with `WindowText` and text fields with `Text`. `setColor`
// without a group writes all the groups, so the disabled text takes this colour as well.
void makeSecondary(QWidget* widget)
{
    QPalette palette = widget->palette();
    const QColor secondary = secondaryText(palette);
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    widget->setPalette(palette);
}

namespace {

// Sizes are relative to the user's own font: at 10 points a factor of 1.7 gives 17.
QFont scaled(double factor, QFont::Weight weight)
{
    QFont font = QApplication::font();
    // A font set in pixels reports a point size of -1, which would give a negative size; 10 points
    // stands in for it.
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(base * factor);
    font.setWeight(weight);
    return font;
}

// Drawings for symbols the desktop's theme may lack, in one colour inside a square box.
using Drawing = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// Cuts a hole in what is already painted by setting the pixels under the path to transparent,
// whatever the fill colour. It needs a picture with an alpha channel, such as `blank` makes. The
// save and restore keep the clearing mode from reaching later drawing.
void clearPath(QPainter& painter, const QPainterPath& path)
{
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(path, Qt::transparent);
    painter.restore();
}

// As in the other drawings, each measure is a share of the box's width, which serves for heights
// too because the box is square. The round caps reach half the pen's width past the line's ends:
// 0.15 less 0.065 leaves a margin of 0.085.
void drawPlus(QPainter& painter, const QRectF& box, const QColor& colour)
{
    const double w = box.width();
    painter.setPen(QPen(colour, w * 0.13, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(box.center().x(), box.top() + w * 0.15),
                     QPointF(box.center().x(), box.bottom() - w * 0.15));
    painter.drawLine(QPointF(box.left() + w * 0.15, box.center().y()),
                     QPointF(box.right() - w * 0.15, box.center().y()));
}

void drawMinusCircle(QPainter& painter, const QRectF& box, const QColor& colour)
{
    const double w = box.width();
    painter.setPen(QPen(colour, w * 0.09, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box.adjusted(w * 0.08, w * 0.08, -w * 0.08, -w * 0.08));
    painter.drawLine(QPointF(box.left() + w * 0.3, box.center().y()),
                     QPointF(box.right() - w * 0.3, box.center().y()));
}

QPainterPath triangle(const QRectF& box)
{
    const double w = box.width();
    QPainterPath path;
    path.moveTo(box.center().x(), box.top() + w * 0.08);
    path.lineTo(box.right() - w * 0.04, box.bottom() - w * 0.1);
    path.lineTo(box.left() + w * 0.04, box.bottom() - w * 0.1);
    path.closeSubpath();
    return path;
}

// The stem runs from 0.36 to 0.64 of the box's height and the dot from 0.69 to 0.81, so a gap
// stays between them and both end above the triangle's base at 0.9.
QPainterPath exclamationMark(const QRectF& box)
{
    const double w = box.width();
    QPainterPath mark;
    mark.addRoundedRect(QRectF(box.center().x() - w * 0.05, box.top() + w * 0.36, w * 0.1, w * 0.28),
                        w * 0.05, w * 0.05);
    mark.addEllipse(QPointF(box.center().x(), box.top() + w * 0.75), w * 0.06, w * 0.06);
    return mark;
}

// The filled form cuts the mark out of the triangle so the background shows through it; the
// outlined form paints the mark in the same ink. The triangle must come first in either case, or
// its fill would cover the hole.
void drawWarning(QPainter& painter, const QRectF& box, const QColor& colour, bool filled)
{
    const double w = box.width();
    painter.setPen(QPen(colour, w * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(filled ? QBrush(colour) : QBrush(Qt::NoBrush));
    painter.drawPath(triangle(box));
    if (filled)
        clearPath(painter, exclamationMark(box));
    else
        painter.fillPath(exclamationMark(box), colour);
}

void drawCheckCircle(QPainter& painter, const QRectF& box, const QColor& colour)
{
    const double w = box.width();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(box.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04));
    QPainterPath tick;
    tick.moveTo(box.left() + w * 0.28, box.top() + w * 0.52);
    tick.lineTo(box.left() + w * 0.44, box.top() + w * 0.68);
    tick.lineTo(box.left() + w * 0.73, box.top() + w * 0.35);
    // `clearPath` works on areas, so the tick's bare line is first turned into the outline of a
    // thick stroke.
    QPainterPathStroker stroker;
    stroker.setWidth(w * 0.11);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    clearPath(painter, stroker.createStroke(tick));
}

void drawListRectangle(QPainter& painter, const QRectF& box, const QColor& colour)
{
    const double w = box.width();
    painter.setPen(QPen(colour, w * 0.07, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    const QRectF frame = box.adjusted(w * 0.06, w * 0.16, -w * 0.06, -w * 0.16);
    painter.drawRoundedRect(frame, w * 0.1, w * 0.1);
    for (int line = 0; line < 3; ++line) {
        // Places the rows at a quarter, half and three quarters of the frame's height. The frame
        // spans 0.16 to 0.84 of the box, so they fall at 0.33, 0.5 and 0.67.
        const double y = frame.top() + frame.height() * (line + 1) / 4.0;
        painter.setBrush(colour);
        painter.drawEllipse(QPointF(frame.left() + w * 0.17, y), w * 0.025, w * 0.025);
        painter.drawLine(QPointF(frame.left() + w * 0.3, y), QPointF(frame.right() - w * 0.12, y));
    }
}

void drawPhoto(QPainter& painter, const QRectF& box, const QColor& colour)
{
    const double w = box.width();
    painter.setPen(QPen(colour, w * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QRectF frame = box.adjusted(w * 0.06, w * 0.16, -w * 0.06, -w * 0.16);
    painter.drawRoundedRect(frame, w * 0.08, w * 0.08);
    QPainterPath hills;
    hills.moveTo(frame.left(), frame.bottom() - frame.height() * 0.2);
    hills.lineTo(frame.left() + frame.width() * 0.35, frame.top() + frame.height() * 0.45);
    hills.lineTo(frame.left() + frame.width() * 0.6, frame.bottom() - frame.height() * 0.25);
    hills.lineTo(frame.left() + frame.width() * 0.75, frame.top() + frame.height() * 0.6);
    hills.lineTo(frame.right(), frame.bottom() - frame.height() * 0.2);
    painter.drawPath(hills);
    // The brush is set only now, for the small disc: had it been set before the hills, their open
    // path would have been filled as an area.
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(frame.right() - frame.width() * 0.22, frame.top() + frame.height() * 0.28),
                        w * 0.05, w * 0.05);
}

void drawSparklesStack(QPainter& painter, const QRectF& box, const QColor& colour)
{
    const double w = box.width();
    painter.setPen(QPen(colour, w * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QRectF front = box.adjusted(w * 0.06, w * 0.3, -w * 0.18, -w * 0.06);
    painter.drawRoundedRect(front, w * 0.08, w * 0.08);
    // Only the part of the rear picture that shows past the front one is traced, as an open line
    // from the front's top edge round to its right edge. Nothing has to be hidden behind the
    // front, which stays see-through.
    QPainterPath back;
    back.moveTo(front.left() + w * 0.12, front.top());
    back.lineTo(front.left() + w * 0.12, front.top() - w * 0.12);
    back.lineTo(front.right() + w * 0.12, front.top() - w * 0.12);
    back.lineTo(front.right() + w * 0.12, front.bottom() - w * 0.12);
    back.lineTo(front.right(), front.bottom() - w * 0.12);
    painter.drawPath(back);
    // A four-pointed sparkle inside the front picture.
    const QPointF c = front.center();
    // Each side of the star is a curve with the centre as its control point, which pulls it inward
    // and leaves four sharp points at distance `r`.
    const double r = front.height() * 0.32;
    QPainterPath star;
    star.moveTo(c.x(), c.y() - r);
    star.quadTo(c, QPointF(c.x() + r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() + r));
    star.quadTo(c, QPointF(c.x() - r, c.y()));
    star.quadTo(c, QPointF(c.x(), c.y() - r));
    painter.fillPath(star, colour);
}

// Drawings by symbol name, asked only once the theme has no icon. A drawing may paint anywhere in
// its box, but should use just the colour it is given, since that already carries the disabled
// look.
const QHash<QString, Drawing>& drawings()
{
    static const QHash<QString, Drawing> table{
        {QStringLiteral("plus"), drawPlus},
        {QStringLiteral("minus.circle"), drawMinusCircle},
        {QStringLiteral("exclamationmark.triangle"),
         [](QPainter& p, const QRectF& b, const QColor& c) { drawWarning(p, b, c, false); }},
        {QStringLiteral("exclamationmark.triangle.fill"),
         [](QPainter& p, const QRectF& b, const QColor& c) { drawWarning(p, b, c, true); }},
        {QStringLiteral("checkmark.circle.fill"), drawCheckCircle},
        {QStringLiteral("list.bullet.rectangle"), drawListRectangle},
        {QStringLiteral("photo"), drawPhoto},
        {QStringLiteral("sparkles.rectangle.stack"), drawSparklesStack},
    };
    return table;
}

QPixmap blank(const QSize& size)
{
    QPixmap pixmap(size);
    // A new pixmap's pixels are undefined until filled, and the clearing and tinting modes both
    // rely on starting from full transparency.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The colour a one-colour symbol takes in a mode: a disabled one in the disabled colour where one is given,
// else faded.
QColor inkFor(QIcon::Mode mode, const QColor& colour, const QColor& disabled)
{
    if (mode != QIcon::Disabled)
        return colour;
    if (disabled.isValid())
        return disabled;
    QColor faded = colour;
    // Multiplies the alpha, so an ink that is already translucent fades in proportion: 0.62
    // becomes about 0.25.
    faded.setAlphaF(faded.alphaF() * 0.4f);
    return faded;
}

// A symbol in one colour. QIcon asks `pixmap` for device pixels (the size in points times the screen's
// ratio) and marks the result with that ratio itself, so a picture is made at exactly the size asked for.
// Painted straight onto a widget, the symbol is made at the painter's device pixels, not stretched to them.
class OneColourEngine : public QIconEngine
{
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // A 16 by 16 rectangle at ratio 2 gets a picture of 32 by 32 pixels, which, marked with
        // that ratio, covers 16 by 16 again. A painter without a device counts as ratio 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap picture = pixmap((QSizeF(rect.size()) * ratio).toSize(), mode, state);
        picture.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect.topLeft(), picture);
    }
    // A symbol can be made at whatever size is asked, so none is turned down for a smaller one.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
};

// One of our drawings; without a colour of its own it takes the text colour of the moment.
class DrawnSymbol : public OneColourEngine
{
public:
    DrawnSymbol(Drawing drawing, const QColor& colour, const QColor& disabled = QColor())
        : m_drawing(std::move(drawing)), m_colour(colour), m_disabled(disabled)
    {
    }

    // Renders afresh at each call, so a symbol without its own colour follows a change of the
    // application's palette the next time it is asked for.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        QPixmap pixmap = blank(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour =
            inkFor(mode, m_colour.isValid() ? m_colour : QApplication::palette().color(QPalette::WindowText),
                   m_disabled);
        // The drawings expect a square, so the largest one that fits is centred: in 24 by 16
        // pixels it has side 16 and starts at x 4.
        const int side = std::min(size.width(), size.height());
        m_drawing(painter, QRectF((size.width() - side) / 2.0, (size.height() - side) / 2.0, side, side),
                  colour);
        return pixmap;
    }

    // `QIcon` calls this when a shared icon has to become separate, and the new icon owns the
    // result. A field added here must be passed on, or copies would lose it.
    QIconEngine* clone() const override { return new DrawnSymbol(m_drawing, m_colour, m_disabled); }

private:
    Drawing m_drawing;
    // Invalid means the text colour is looked up at each rendering.
    QColor m_colour;
    QColor m_disabled;
};

// An icon painted over in one colour, keeping its shape (its alpha).
class TintedSymbol : public OneColourEngine
{
public:
    TintedSymbol(const QIcon& base, const QColor& colour, const QColor& disabled = QColor())
        : m_base(base), m_colour(colour), m_disabled(disabled)
    {
    }

    // Takes the icon's shape in its normal mode even when a disabled one is asked for, so the
    // disabled look comes from `inkFor` alone and is not applied twice.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap = blank(size);
        // At ratio 1 the icon's engine is asked for these very pixels; at any other it would scale them
        // again by the screen's ratio.
        QPixmap shape = m_base.pixmap(size, 1.0, QIcon::Normal, state);
        // Makes the shape's width and height count real pixels, as the centring and the one-to-one
        // drawing below need.
        shape.setDevicePixelRatio(1.0);
        QPainter painter(&pixmap);
        // An icon may come smaller than asked: a 32-pixel shape in a 48-pixel picture is set in by
        // 8 on each side.
        painter.drawPixmap((size.width() - shape.width()) / 2, (size.height() - shape.height()) / 2, shape);
        // This mode keeps the new colour only where something is painted already, in proportion to
        // its alpha. The fill covers the whole picture, yet the space round the shape stays
        // transparent and soft edges stay soft.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), inkFor(mode, m_colour, m_disabled));
        return pixmap;
    }

    QIconEngine* clone() const override { return new TintedSymbol(m_base, m_colour, m_disabled); }

private:
    QIcon m_base;
    QColor m_colour;
    QColor m_disabled;
};

// What a symbol name stands for on this desktop: the icon to ask the theme for, and the style's
// picture used when neither the theme nor `drawings` has one.
struct SymbolIcon
{
    // Points to a string literal, so it stays valid for the whole run and nothing has to free it.
    const char* themeName;
    QStyle::StandardPixmap fallback;
};

// Several names may share a theme icon, as "film" and "play.rectangle" do. An entry without a
// drawing, such as "trash", goes from the theme straight to its fallback.
const QHash<QString, SymbolIcon>& symbols()
{
    static const QHash<QString, SymbolIcon> table{
        {QStringLiteral("photo.stack"), {"folder-pictures", QStyle::SP_DirIcon}},
        {QStringLiteral("play.rectangle"), {"video-x-generic", QStyle::SP_MediaPlay}},
        {QStringLiteral("list.bullet.rectangle"), {"view-list", QStyle::SP_FileDialogListView}},
        {QStringLiteral("display.2"), {"video-display", QStyle::SP_ComputerIcon}},
        {QStringLiteral("gearshape"), {"preferences-system", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("photo"), {"image-x-generic", QStyle::SP_FileIcon}},
        {QStringLiteral("sparkles.rectangle.stack"), {"emblem-photos", QStyle::SP_FileIcon}},
        {QStringLiteral("film"), {"video-x-generic", QStyle::SP_MediaPlay}},
        {QStringLiteral("globe"), {"applications-internet", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("questionmark.square.dashed"), {"dialog-question", QStyle::SP_MessageBoxQuestion}},
        {QStringLiteral("exclamationmark.triangle.fill"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("checkmark.circle.fill"), {"emblem-ok", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("checkmark"), {"object-select", QStyle::SP_DialogApplyButton}},
        {QStringLiteral("xmark"), {"window-close", QStyle::SP_DialogCloseButton}},
        {QStringLiteral("pause.fill"), {"media-playback-pause", QStyle::SP_MediaPause}},
        {QStringLiteral("play.fill"), {"media-playback-start", QStyle::SP_MediaPlay}},
        {QStringLiteral("forward.end.fill"), {"media-skip-forward", QStyle::SP_MediaSkipForward}},
        {QStringLiteral("forward.fill"), {"media-seek-forward", QStyle::SP_MediaSeekForward}},
        {QStringLiteral("plus"), {"list-add", QStyle::SP_FileDialogNewFolder}},
        {QStringLiteral("minus.circle"), {"list-remove", QStyle::SP_DialogDiscardButton}},
        {QStringLiteral("exclamationmark.triangle"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("speaker.slash.fill"), {"audio-volume-muted", QStyle::SP_MediaVolumeMuted}},
        {QStringLiteral("speaker.wave.2.fill"), {"audio-volume-high", QStyle::SP_MediaVolume}},
        {QStringLiteral("rectangle.inset.filled"), {"view-fullscreen", QStyle::SP_TitleBarMaxButton}},
        {QStringLiteral("battery.25"), {"battery-low", QStyle::SP_DriveHDIcon}},
        {QStringLiteral("slider.horizontal.3"), {"preferences-other", QStyle::SP_FileDialogDetailedView}},
        {QStringLiteral("arrow.down.doc"), {"document-import", QStyle::SP_ArrowDown}},
        {QStringLiteral("chevron.left"), {"go-previous", QStyle::SP_ArrowBack}},
        {QStringLiteral("house"), {"go-home", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("trash"), {"user-trash", QStyle::SP_TrashIcon}},
        {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("link"), {"insert-link", QStyle::SP_FileLinkIcon}},
    };
    return table;
}

}

// This and the sizes below are worked out at each call, so a font handed out earlier does not
// follow a later change of the application's font.
QFont largeTitleFont()
{
    return scaled(1.7, QFont::DemiBold);
}
QFont titleFont()
{
    return scaled(1.5, QFont::DemiBold);
}
QFont title2Font()
{
    return scaled(1.3, QFont::DemiBold);
}
QFont headlineFont()
{
    return scaled(1.0, QFont::DemiBold);
}
QFont calloutFont()
{
    return scaled(0.95, QFont::Normal);
}
QFont captionFont()
{
    return scaled(0.85, QFont::Normal);
}

namespace {

// Must run before the first theme lookup, so both ways to an icon call it first. The static makes
// the check happen once, and a fallback theme other than hicolor is left as it was set.
void useDesktopThemes()
{
    // Without a desktop session Qt looks only in hicolor; the Adwaita theme Debian ships has the rest.
    static const bool fallbackSet = [] {
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(fallbackSet);
}

// A name not in the table is passed on unchanged, so a theme's own icon name works as well.
QString themeName(const QString& name)
{
    const auto found = symbols().constFind(name);
    return found == symbols().constEnd() ? name : QString::fromLatin1(found->themeName);
}

// The theme's icon of that name, the full-colour form first or the one-colour ("-symbolic") one first.
QIcon themed(const QString& name, bool oneColourFirst)
{
    // For "trash" with the one-colour form first, this tries "user-trash-symbolic" and then
    // "user-trash". A null icon tells the caller to go on to its next source.
    const QString plain = themeName(name);
    const QString oneColour = plain + QStringLiteral("-symbolic");
    for (const QString& candidate :
         oneColourFirst ? QList<QString>{oneColour, plain} : QList<QString>{plain, oneColour}) {
        const QIcon icon = QIcon::fromTheme(candidate);
        if (!icon.isNull())
            return icon;
    }
    return {};
}

}

// Keeps a theme icon's own colours. The theme comes first so that the icons match the desktop; a
// name known nowhere ends as the style's file icon, so there is something to show for a mistyped
// one.
QIcon symbol(const QString& name)
{
    useDesktopThemes();
    const QIcon icon = themed(name, false);
    if (!icon.isNull())
        return icon;
    const auto drawing = drawings().constFind(name);
    // The invalid colour makes the drawing take the text colour when it is rendered.
    if (drawing != drawings().constEnd())
        return QIcon(new DrawnSymbol(*drawing, QColor()));
    const auto found = symbols().constFind(name);
    return QApplication::style()->standardIcon(found == symbols().constEnd() ? QStyle::SP_FileIcon
                                                                             : found->fallback);
}

namespace {

// Follows the same order as the plain `symbol`, but prefers the one-colour form, whose shape is
// meant to be read from its outline. A full-colour icon that fills its square would come out as a
// solid block once tinted.
QIcon oneColour(const QString& name, const QColor& colour, const QColor& disabled)
{
    useDesktopThemes();
    const QIcon icon = themed(name, true);
    if (!icon.isNull())
        return QIcon(new TintedSymbol(icon, colour, disabled));
    // A drawing takes the ink directly, so it needs no tinting afterwards.
    const auto drawing = drawings().constFind(name);
    if (drawing != drawings().constEnd())
        return QIcon(new DrawnSymbol(*drawing, colour, disabled));
    // Theme and drawings have both failed by now, so the plain `symbol` comes down to the style's
    // standard icon, which is then tinted like a theme's.
    return QIcon(new TintedSymbol(symbol(name), colour, disabled));
}

}

// With no disabled colour given, the disabled icon shows the same colour at 0.4 of its alpha.
QIcon symbol(const QString& name, const QColor& colour)
{
    return oneColour(name, colour, QColor());
}

// Both colours are read from the palette now, so an icon has to be made again to follow a later
// change of palette.
QIcon symbol(const QString& name, const QPalette& palette, QPalette::ColorRole role)
{
    return oneColour(name, palette.color(QPalette::Active, role), palette.color(QPalette::Disabled, role));
}

// Keeps a changing number from shifting the text beside it. The font is returned as it is when its
// ten digits have the same width; otherwise the system's fixed-width font takes its place at the
// same size and weight. The loop stops at the first digit that differs from zero's width.
QFont equalDigits(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    bool equal = true;
    for (char digit = '1'; digit <= '9' && equal; ++digit)
        equal = qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero);
    if (equal)
        return font;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font has its size either in points or in pixels, and the one not in use reads as -1, so
    // the size is copied in the unit the font was set in.
    if (font.pointSizeF() > 0)
        fixed.setPointSizeF(font.pointSizeF());
    else
        fixed.setPixelSize(font.pixelSize());
    fixed.setWeight(font.weight());
    return fixed;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Set before the text, since a label otherwise guesses the format: "<b>" in a file's name is
    // shown as typed instead of turning the rest bold.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

// A tooltip also guesses whether its text is markup. Here it is made markup on purpose, with the
// text escaped inside, so "<b>" becomes "&lt;b&gt;" and shows as typed. The `pre` style keeps the
// text's own line breaks and spaces, and stops it from wrapping elsewhere.
QString plainToolTip(const QString& text)
{
    // Empty text stays empty, which means no tooltip; wrapped in a paragraph it would no longer
    // count as empty.
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p style=\"margin:0; white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}
