/*
 * Draws buttons in one look of our own and rings focused controls, whatever desktop style lies
 * beneath. The functions that set a look or a ring leave dynamic properties on the widget and give
 * it the one shared ButtonStyle, which reads them back whenever it draws or measures. What it does
 * not handle goes on to the base style. Measuring and painting have to agree: sizeFromContents
 * adds room for what paintButton takes away around the fill. The small and large flags install no
 * style themselves, so they change the measured size only on a button that also has a look.
 */
#include "Controls/ButtonStyles.h"

#include "Controls/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace tavimora {

namespace {

const char* const kLookProperty = "tavimoraButtonLook";
const char* const kSmallProperty = "tavimoraSmallButton";
const char* const kLargeProperty = "tavimoraLargeButton";
const char* const kRingProperty = "tavimoraFocusRing";
// The ring, 2 wide, and a gap of 1 between it and the fill: the fill sits 3 inside the widget.
constexpr qreal kRing = 2;
constexpr qreal kInset = 3;
// Corner radius of the fill; paintButtonRing derives the ring's radius from it, so the two corners
// stay concentric.
constexpr qreal kRadius = 6;
// What the large control size adds to a button's height.
constexpr int kLargeExtra = 8;

// Blends channel by channel: share 0 gives `from`, 1 gives `to`, and a channel going from 1.0 to
// 0.0 at 0.4 ends at 0.6. Alpha is not carried over, so the result is opaque.
QColor mixed(const QColor& from, const QColor& to, double share)
{
    return QColor::fromRgbF(float(from.redF() * (1 - share) + to.redF() * share),
                            float(from.greenF() * (1 - share) + to.greenF() * share),
                            float(from.blueF() * (1 - share) + to.blueF() * share));
}

// A missing widget or a property that was never set counts as the platform look, which leaves the
// drawing to the base style.
ButtonLook lookOf(const QWidget* widget)
{
    if (!widget)
        return ButtonLook::platform;
    const QVariant look = widget->property(kLookProperty);
    return look.isValid() ? ButtonLook(look.toInt()) : ButtonLook::platform;
}

// An icon in one colour, so a symbol reads on the crimson fill as on the light one.
QPixmap inked(const QIcon& icon, QSize size, qreal ratio, const QColor& ink)
{
    QPixmap shape = icon.pixmap(size, ratio);
    if (shape.isNull())
        return shape;
    QPixmap out(shape.size());
    // The copy needs the same ratio as the icon's pixmap, or it would be drawn at its pixel size:
    // 32 pixels at ratio 2 must show 16 wide.
    out.setDevicePixelRatio(shape.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, shape);
    // SourceIn takes the new colour but keeps the alpha already there, so the fill below colours
    // only the icon's shape and leaves its soft edges. The icon's own colours are lost.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), ink);
    return out;
}

// What push buttons and tool buttons have in common, so one function can paint both. The rect is
// the whole widget area, with the room for the ring still in it.
struct Face
{
    QRect rect;
    QStyle::State state;
    QIcon icon;
    QSize iconSize;
    QString text;
    QPalette palette;
    QFont font;
};

// Paints the fill and outline, then the ring, then icon and text as one centred group. The
// painter's state is saved first and restored at the end, so the caller's pen, brush and font
// survive.
void paintButton(QPainter* painter, ButtonLook look, const Face& face)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = face.state & QStyle::State_Enabled;
    const bool checked = face.state & QStyle::State_On;
    // A disabled button does not count as filled, even when prominent or checked, so it keeps the
    // faint outline.
    const bool filled = enabled && (look == ButtonLook::prominent || checked);
    QColor fill = ButtonColours::fill(look, enabled, checked, face.palette);
    // Pressed is tested before hovered, because a pressed button is usually under the pointer as
    // well. On hover a filled button gets lighter and a plain one slightly darker.
    if (enabled && (face.state & QStyle::State_Sunken))
        fill = fill.darker(115);
    else if (enabled && (face.state & QStyle::State_MouseOver))
        fill = filled ? fill.lighter(110) : fill.darker(104);
    QColor outline = face.palette.color(QPalette::WindowText);
    outline.setAlphaF(enabled ? 0.28f : 0.12f);
    if (filled)
        outline = fill.darker(125);

    const QRectF box = QRectF(face.rect).adjusted(kInset, kInset, -kInset, -kInset);
    painter->setPen(QPen(outline, 1));
    painter->setBrush(fill);
    // A pen is centred on its path, so half a unit inwards keeps the 1-wide outline within the box
    // and, at ratio 1, on whole pixels.
    painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    // The ring takes the full rect, not the inset box; that is what leaves the gap between ring
    // and fill.
    if (face.state & QStyle::State_HasFocus)
        paintButtonRing(*painter, QRectF(face.rect), face.palette);

    const QColor ink = ButtonColours::text(look, enabled, checked, face.palette);
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap icon = face.icon.isNull() ? QPixmap() : inked(face.icon, face.iconSize, ratio, ink);
    const QFontMetrics metrics(face.font);
    const int iconWidth = icon.isNull() ? 0 : face.iconSize.width();
    const int gap = iconWidth > 0 && !face.text.isEmpty() ? 6 : 0;
    // The width left for the text, with 3 kept clear at each end of the box: a box of 94 with an
    // icon of 16 and a gap of 6 leaves 66. A very narrow button gives 0 instead of a negative
    // width.
    const int room = std::max(0, int(box.width()) - 6 - iconWidth - gap);
    QString text = face.text;
    int textWidth = metrics.boundingRect(QRect(), Qt::TextShowMnemonic, text).width();
    if (textWidth > room) {
        // Eliding counts the characters as written, so an escaped "&&" becomes one "&" first and
        // is doubled again afterwards. Without the doubling, drawText would take the "&" as a
        // shortcut mark and underline the next letter.
        text = metrics
                   .elidedText(QString(text).replace(QStringLiteral("&&"), QStringLiteral("&")),
                               Qt::ElideRight, room)
                   .replace(u'&', QStringLiteral("&&"));
        textWidth = std::min(room, metrics.boundingRect(QRect(), Qt::TextShowMnemonic, text).width());
    }
    // Centres icon, gap and text as one block: with the box's centre at 50 and widths of 16, 6 and
    // 40, the block starts at 19.
    const qreal left = box.center().x() - (iconWidth + gap + textWidth) / 2.0;
    if (!icon.isNull())
        painter->drawPixmap(
            QPointF(std::round(left), std::round(box.center().y() - face.iconSize.height() / 2.0)), icon);
    if (!text.isEmpty()) {
        painter->setFont(face.font);
        painter->setPen(ink);
        // The rectangle is 1 wider than the measured text to allow for rounding, as drawText clips
        // to it.
        painter->drawText(QRectF(left + iconWidth + gap, box.top(), textWidth + 1, box.height()),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, text);
    }
    painter->restore();
}

bool ringed(const QWidget* widget)
{
    return widget && widget->property(kRingProperty).toBool();
}

// The ring of a focused control other than a button, in the buttons' colour and width, around `area`.
void paintRing(QPainter* painter, const QRectF& area, const QPalette& palette)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ButtonColours::focusRing(palette), kRing));
    painter->setBrush(Qt::NoBrush);
    // Moving the path in by half the pen's width keeps the whole ring inside `area`; drawn on the
    // edge itself, its outer half would be cut off at the widget's border.
    const qreal half = kRing / 2;
    painter->drawRoundedRect(area.adjusted(half, half, -half, -half), 4, 4);
    painter->restore();
}

// A proxy over the desktop's style. Buttons with a look are painted here entirely; other ringed
// controls are drawn by the base style as if unfocused, and the ring is added on top.
class ButtonStyle : public QProxyStyle
{
public:
    ButtonStyle() : QProxyStyle(baseStyle()) {}

    // One instance serves all the widgets. QWidget::setStyle takes no ownership, so the
    // application object is made the parent and deletes it; the QPointer then turns null instead
    // of dangling, and a later call would build a new one.
    static ButtonStyle* instance()
    {
        static QPointer<ButtonStyle> style;
        if (!style) {
            style = new ButtonStyle;
            style->setParent(qApp);
        }
        return style;
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const ButtonLook look = lookOf(widget);
        // lookOf answers platform for a null widget, so past this test `widget` can be used for
        // its font.
        if (element == CE_PushButton && look != ButtonLook::platform) {
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                paintButton(painter, look,
                            {button->rect, button->state, button->icon, button->iconSize, button->text,
                             button->palette, widget->font()});
                return;
            }
        }
        if (element == CE_PushButton && ringed(widget) && (option->state & State_HasFocus)) {
            // A flat button of the desktop's look (a page's back button) draws no focus of its own.
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                // The option is const and belongs to the caller, so the focus flag is cleared on a
                // copy.
                QStyleOptionButton unfocused = *button;
                unfocused.state &= ~State_HasFocus;
                QProxyStyle::drawControl(element, &unfocused, painter, widget);
                paintRing(painter, QRectF(button->rect), button->palette);
                return;
            }
        }
        if ((element == CE_CheckBox || element == CE_RadioButton) && ringed(widget) &&
            (option->state & State_HasFocus)) {
            // The style's own focus mark is a faint tint; ours rings the box and its label.
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                QStyleOptionButton plain = *button;
                plain.state &= ~State_HasFocus;
                QProxyStyle::drawControl(element, &plain, painter, widget);
                const bool check = element == CE_CheckBox;
                const QRect mark =
                    subElementRect(check ? SE_CheckBoxIndicator : SE_RadioButtonIndicator, &plain, widget);
                const QRect label =
                    subElementRect(check ? SE_CheckBoxContents : SE_RadioButtonContents, &plain, widget);
                // The contents rect can reach far beyond the words, so the ring follows the text's
                // width plus 4: a text of 60 in a label 200 wide is ringed at 64. Without a text
                // the rect is kept as it is.
                QRect text = label;
                if (!button->text.isEmpty())
                    text.setWidth(
                        std::min(label.width(), button->fontMetrics.horizontalAdvance(button->text) + 4));
                // Grown by 3 on each side, then cut to the control's own rect so no part of the
                // ring falls outside it. The height that sizeFromContents adds makes room for this
                // above and below.
                const QRect around =
                    mark.united(text).adjusted(-kInset, -kInset, kInset, kInset) & button->rect;
                paintRing(painter, around, button->palette);
                return;
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const ButtonLook look = lookOf(widget);
        if (control == CC_ToolButton && look != ButtonLook::platform) {
            if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
                // The tool button's style decides what is passed on: icon only drops the text,
                // text only drops the icon. Any other style shows both, side by side, since
                // paintButton knows no other arrangement.
                const bool iconShown = tool->toolButtonStyle != Qt::ToolButtonTextOnly;
                const bool textShown = tool->toolButtonStyle != Qt::ToolButtonIconOnly;
                paintButton(painter, look,
                            {tool->rect, tool->state, iconShown ? tool->icon : QIcon(), tool->iconSize,
                             textShown ? tool->text : QString(), tool->palette, widget->font()});
                return;
            }
        }
        if (control == CC_ToolButton && ringed(widget) && (option->state & State_HasFocus)) {
            // A borderless button (an icon alone) is ringed instead of the style's faint tint.
            if (const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
                QStyleOptionToolButton plain = *tool;
                plain.state &= ~State_HasFocus;
                QProxyStyle::drawComplexControl(control, &plain, painter, widget);
                paintRing(painter, QRectF(tool->rect), tool->palette);
                return;
            }
        }
        // QComboBox draws its current text in a separate call after this one, so only the frame
        // and arrow are drawn as unfocused here, and the ring comes before the text.
        if (control == CC_ComboBox && ringed(widget) && (option->state & State_HasFocus)) {
            if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
                QStyleOptionComboBox plain = *combo;
                plain.state &= ~State_HasFocus;
                QProxyStyle::drawComplexControl(control, &plain, painter, widget);
                paintRing(painter, QRectF(combo->rect), combo->palette);
                return;
            }
        }
        // The ring goes around the whole slider, not the handle, in the extra height that
        // sizeFromContents asks for.
        if (control == CC_Slider && ringed(widget) && (option->state & State_HasFocus)) {
            if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
                QStyleOptionSlider plain = *slider;
                plain.state &= ~State_HasFocus;
                QProxyStyle::drawComplexControl(control, &plain, painter, widget);
                paintRing(painter, QRectF(slider->rect), slider->palette);
                return;
            }
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    // Starts from the base style's size and only adds to it. Ringed combo boxes and ringed buttons
    // of the platform look get nothing extra: their ring is drawn inside the size they already
    // have.
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        QSize hint = QProxyStyle::sizeFromContents(type, option, size, widget);
        // Room above and below for the ring around the control; at the sides it goes round the box and
        // the label's own margins.
        if (ringed(widget) && (type == CT_CheckBox || type == CT_RadioButton))
            return hint + QSize(0, 2 * int(kInset));
        // This comes before the look is tested: a slider has the platform look and would otherwise
        // return without room for its ring.
        if (ringed(widget) && type == CT_Slider)
            return hint + QSize(0, 2 * int(kInset));
        if (lookOf(widget) == ButtonLook::platform)
            return hint;
        // Room for the ring outside the fill; a small button keeps less room around its text.
        if (type == CT_PushButton) {
            // The 6 in width only makes up for the inset at both sides. The height gets nothing,
            // so the fill ends up 6 lower than the base style's button.
            if (widget && widget->property(kSmallProperty).toBool())
                return hint + QSize(6, 0);
            // One height for a row of large buttons, with or without a symbol: as if each had one.
            if (widget && widget->property(kLargeProperty).toBool()) {
                // The icon's height is put in before the base style measures, whether or not there
                // is an icon: a text 16 high with an icon size of 20 counts as 20, so neighbouring
                // buttons come out equal.
                QSize contents = size;
                if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option))
                    contents.setHeight(std::max(contents.height(), button->iconSize.height()));
                return QProxyStyle::sizeFromContents(type, option, contents, widget) +
                       QSize(10, 4 + kLargeExtra);
            }
            // After the inset of 3 all round, the fill is 4 wider and 2 lower than the base
            // style's button.
            return hint + QSize(10, 4);
        }
        // Adds 16 by 10, of which 6 each way go to the inset: a base size of 24 by 24 becomes 40
        // by 34, with a fill of 34 by 28.
        if (type == CT_ToolButton)
            return hint + QSize(2 * int(kInset) + 10, 2 * int(kInset) + 4);
        return hint;
    }

private:
    // QProxyStyle takes ownership of its base, so the application's own style object cannot be
    // handed over; a second one is created by name. Fusion, which comes with Qt, steps in when the
    // factory cannot make that style.
    static QStyle* baseStyle()
    {
        QStyle* style = QStyleFactory::create(QApplication::style()->name());
        return style ? style : QStyleFactory::create(QStringLiteral("Fusion"));
    }
};

// The property is set before the style, so whatever setStyle causes to be measured or drawn
// already finds the look. A changed dynamic property does not repaint by itself, hence the
// explicit calls at the end, which also cover a switch between looks.
void setLook(QAbstractButton* button, ButtonLook look)
{
    button->setProperty(kLookProperty, int(look));
    // Makes Qt repaint the button when the pointer enters or leaves; without it the hover shade
    // could appear late or stay behind.
    button->setAttribute(Qt::WA_Hover);
    button->setStyle(ButtonStyle::instance());
    button->updateGeometry();
    button->update();
}

}

void makeProminent(QAbstractButton* button)
{
    setLook(button, ButtonLook::prominent);
}

// Also turns a prominent button back, since both functions write the same property and the last
// call wins.
void makeOrdinary(QAbstractButton* button)
{
    setLook(button, ButtonLook::ordinary);
}

// The caption font set here is used for measuring and painting alike, as the style reads the
// widget's font. If a button is flagged both small and large, the small size wins.
void makeSmall(QAbstractButton* button)
{
    button->setProperty(kSmallProperty, true);
    button->setFont(Theme::captionFont());
    button->updateGeometry();
}

// Only push buttons grow; the flag is not looked at when a tool button is measured.
void makeLarge(QAbstractButton* button)
{
    button->setProperty(kLargeProperty, true);
    button->updateGeometry();
}

ButtonLook buttonLook(const QAbstractButton* button)
{
    return lookOf(button);
}

// Can be combined with a look, as both use the same style object. A button with a look is ringed
// by paintButton anyway, with or without this property.
void ringFocus(QWidget* control)
{
    control->setProperty(kRingProperty, true);
    control->setStyle(ButtonStyle::instance());
    control->updateGeometry();
    control->update();
}

namespace ButtonColours {

// Disabled is tested first, so it overrides prominent and checked. On a white window with black
// text it gives a grey of 0.95.
QColor fill(ButtonLook look, bool enabled, bool checked, const QPalette& palette)
{
    if (!enabled)
        return mixed(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.05);
    if (look == ButtonLook::prominent || checked)
        return Theme::crimson();
    return palette.color(QPalette::Base);
}

// Tests the same conditions in the same order as fill; the two have to stay in step, or white text
// could land on a light fill.
QColor text(ButtonLook look, bool enabled, bool checked, const QPalette& palette)
{
    if (!enabled)
        return mixed(palette.color(QPalette::Window), palette.color(QPalette::WindowText), 0.4);
    if (look == ButtonLook::prominent || checked)
        return Qt::white;
    return palette.color(QPalette::ButtonText);
}

QColor focusRing(const QPalette& palette)
{
    QColor ring = palette.color(QPalette::WindowText);
    // Opaque even if the theme's text colour is partly clear, so the ring keeps its full contrast.
    ring.setAlphaF(1);
    return ring;
}

}

void paintFocusEllipse(QPainter& painter, const QRectF& outer, const QPalette& palette)
{
    // Callers are in the middle of their own painting, so their pen, brush and hints are put back
    // afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ButtonColours::focusRing(palette), kRing));
    painter.setBrush(Qt::NoBrush);
    const qreal half = kRing / 2;
    painter.drawEllipse(outer.adjusted(half, half, -half, -half));
    painter.restore();
}

void paintButtonRing(QPainter& painter, const QRectF& button, const QPalette& palette)
{
    // The middle of the ring's line lies 2 outside the fill (the inset of 3 less half the pen's
    // width), so its radius is 6 + 2 = 8.
    paintFocusRect(painter, button, kRadius + kInset - kRing / 2, palette);
}

// `radius` applies to the middle of the line, not to `outer`: the ring's outer edge is rounded by
// 1 more.
void paintFocusRect(QPainter& painter, const QRectF& outer, qreal radius, const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ButtonColours::focusRing(palette), kRing));
    painter.setBrush(Qt::NoBrush);
    const qreal half = kRing / 2;
    painter.drawRoundedRect(outer.adjusted(half, half, -half, -half), radius, radius);
    painter.restore();
}
}
