/*
 * Draws one tile of the library grid and turns clicks, double clicks and its context menu into
 * actions on the item. bind() is where the content changes: it copies the item out of the model
 * and fills child widgets that the constructor built once. Painting, border, menu and buttons then
 * work from that copy and its id, so a change in the model shows only after the next bind(). The
 * border is a separate child on top of the content, which lets hover and focus changes repaint it
 * alone.
 */
#include "Pages/Library/LibraryCard.h"

#include "Controls/Badge.h"
#include "Controls/ButtonStyles.h"
#include "Controls/ElidedLabel.h"
#include "Controls/ItemTexts.h"
#include "Controls/PageScroll.h"
#include "Controls/Theme.h"
#include "Controls/Thumbnail.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Library/CardRules.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tavimora {

namespace {

// Shared by the card's background and its frame, so that both follow the same curve.
constexpr qreal kRadius = 10;
// Both the text column's margins and textBlockHeight() use it, which keeps the computed height in
// step with the layout.
constexpr int kPadding = 10;

// The border, drawn over the picture as well; it lets every click through.
class CardFrame : public QWidget
{
public:
    // The card is the frame's parent too and deletes it, so the plain pointer is enough.
    explicit CardFrame(LibraryCard* card) : QWidget(card), m_card(card)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Zero means an empty card: corners, border and focus ring are all left out.
        const int width = m_card->borderWidth();
        if (width == 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The rounded corners: what lies outside them takes the colour behind the card, which clips the
        // picture far more cheaply than a widget mask.
        QPainterPath outside;
        outside.addRect(QRectF(rect()));
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.fillPath(outside.subtracted(shape),
                         m_card->parentWidget() ? m_card->parentWidget()->palette().color(QPalette::Window)
                                                : palette().color(QPalette::Window));
        painter.setPen(QPen(m_card->borderColour(), width));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so half the width moves the whole stroke inside the
        // widget. A width of 2 gives an inset of 1 and a radius of 9.
        const qreal inset = width / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), kRadius - inset,
                                kRadius - inset);
        // The keyboard's place in the grid: a ring in the page's text colour, inside the border, which
        // stands apart from the crimson border of a card on screen.
        if (m_card->hasFocus()) {
            // With a border of 2 the ring's centre runs 3 pixels in and covers pixels 2 to 4; the
            // light line at 4.5 then covers 4 to 5, so the three touch without overlapping.
            painter.setPen(QPen(ButtonColours::focusRing(palette()), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(width + 1, width + 1, -width - 1, -width - 1),
                                    kRadius - width, kRadius - width);
            // A light line inside it keeps the ring clear over a dark picture.
            painter.setPen(QPen(Qt::white, 1));
            painter.drawRoundedRect(
                QRectF(rect()).adjusted(width + 2.5, width + 2.5, -width - 2.5, -width - 2.5),
                kRadius - width - 1.5, kRadius - width - 1.5);
        }
    }

private:
    LibraryCard* m_card;
};

// Adds up the text column as the constructor lays it out: padding, title, 3, summary, 3 and 6,
// buttons, padding. A change to either must be made in both. The button's height comes from a
// probe styled like Apply, so the first call needs a running QApplication; the result is kept for
// later calls.
int textBlockHeight()
{
    static const int height = [] {
        QPushButton probe(QStringLiteral("Apply"));
        makeProminent(&probe);
        makeSmall(&probe);
        return kPadding + QFontMetrics(Theme::headlineFont()).height() + 3 +
               QFontMetrics(Theme::captionFont()).height() + 3 + 6 + probe.sizeHint().height() + kPadding;
    }();
    return height;
}

}

// Builds everything without an item. The content stays hidden until bind() finds one.
LibraryCard::LibraryCard(AppModel& model, std::function<void(const QString&)> open,
                         std::function<void(const QString&)> remove, QWidget* parent)
    : QWidget(parent), m_model(model), m_open(std::move(open)), m_remove(std::move(remove))
{
    setAttribute(Qt::WA_Hover);
    // The card itself is where the keyboard lands in the grid; Tab goes on to its buttons.
    setFocusPolicy(Qt::ClickFocus);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_content = new QWidget(this);
    outer->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_thumbnail = new Thumbnail(model, LibraryItem{}, m_content);
    column->addWidget(m_thumbnail);
    // A child of the picture that is in no layout, so the badges lie over the picture and bind()
    // has to size the row itself.
    m_badgeRow = new QWidget(m_thumbnail);
    auto* badges = new QHBoxLayout(m_badgeRow);
    badges->setContentsMargins(8, 8, 8, 8);
    badges->setSpacing(4);
    // A fixed set of four, reused by each bind(): spare badges are hidden, and a fifth from
    // CardRules would not be shown.
    for (int index = 0; index < 4; ++index) {
        auto* badge = new Badge(QString(), QColor(), m_badgeRow);
        badges->addWidget(badge);
        m_badges.append(badge);
    }
    badges->addStretch(1);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    text->setSpacing(3);
    m_title = new ElidedLabel(m_content);
    m_title->setFont(Theme::headlineFont());
    text->addWidget(m_title);
    m_summary = new ElidedLabel(m_content);
    m_summary->setFont(Theme::captionFont());
    Theme::makeSecondary(m_summary);
    text->addWidget(m_summary);
    text->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    m_apply = new QPushButton(QStringLiteral("Apply"), m_content);
    makeProminent(m_apply);
    makeSmall(m_apply);
    buttons->addWidget(m_apply);
    m_details = new QPushButton(QStringLiteral("Details"), m_content);
    makeOrdinary(m_details);
    makeSmall(m_details);
    buttons->addWidget(m_details);
    buttons->addStretch(1);
    text->addLayout(buttons);
    column->addLayout(text);
    column->addStretch(1);

    // Made after the content, so it is stacked above it; in no layout, so resizeEvent() gives it
    // its size.
    m_frame = new CardFrame(this);

    connect(m_apply, &QPushButton::clicked, this, &LibraryCard::applyItem);
    // Reads the id at the click, so a reused card opens the item it is bound to by then.
    connect(m_details, &QPushButton::clicked, this, [this] {
        if (m_item && m_open)
            m_open(m_itemID);
    });
    m_content->hide();
}

// resizeEvent() uses the same whole-number formula for the picture, so both round alike: a width
// of 220 gives 1980 / 16 = 123, plus the text block.
int LibraryCard::heightFor(int width)
{
    return width * 9 / 16 + textBlockHeight();
}

// Also called again with the same id to pick up changed state, since the card itself connects to
// no model signal. For an item that is found, badges, texts and buttons are all set afresh, so
// nothing of the previous item stays.
void LibraryCard::bind(const QString& itemID)
{
    m_itemID = itemID;
    m_item = m_model.item(itemID);
    setObjectName(QStringLiteral("card.") + itemID);
    m_apply->setObjectName(QStringLiteral("card.apply.") + itemID);
    m_details->setObjectName(QStringLiteral("card.details.") + itemID);
    if (!m_item) {
        // Removed meanwhile: the card shows nothing and offers nothing.
        m_showing = false;
        m_content->hide();
        setAccessibleName(QString());
        update();
        m_frame->update();
        return;
    }
    const LibraryItem& item = *m_item;
    m_showing = m_model.isOnScreen(itemID);
    setAccessibleName(item.title);
    m_thumbnail->setItem(item);
    const QList<CardBadge> shown = CardRules::badges(item, m_showing);
    for (int index = 0; index < m_badges.size(); ++index) {
        Badge* badge = m_badges[index];
        if (index < shown.size()) {
            badge->setText(shown[index].text);
            badge->setColour(shown[index].colour);
            badge->show();
        } else {
            badge->hide();
        }
    }
    // Hidden badges take no room, so the row's size changes with the number shown.
    m_badgeRow->adjustSize();
    m_title->setText(item.title);
    m_title->setToolTip(Theme::plainToolTip(item.title));
    m_summary->setText(summary(item));
    const bool canApply = CardRules::applyButtonEnabled(item, m_model.applyWouldDoNothing(itemID));
    if (!canApply && m_apply->hasFocus()) {
        // Applied: the button turns off under the focus, which would otherwise leave the grid for the
        // next control in the window. It stays on this card, and the page where the click left it.
        const PageScroll::HoldStill still;
        setFocus(Qt::MouseFocusReason);
    }
    // Has to come after the focus was moved: disabling a button that has the focus makes Qt pass
    // it on at once.
    m_apply->setEnabled(canApply);
    m_content->show();
    update();
    m_frame->update();
}

int LibraryCard::borderWidth() const
{
    if (!m_item)
        return 0;
    return m_showing ? 2 : 1;
}

// On screen wins over hover. Otherwise the line is the text colour at 25 percent under the pointer
// and 8 percent elsewhere, so it follows the palette.
QColor LibraryCard::borderColour() const
{
    if (m_showing)
        return Theme::crimson();
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(m_hovering ? 0.25f : 0.08f);
    return line;
}

// The actions capture the id by value, so a menu left open still acts on its own item after the
// card is bound to another.
QMenu* LibraryCard::makeMenu()
{
    if (!m_item)
        return nullptr;
    const QString id = m_itemID;
    auto* menu = new QMenu(this);
    QAction* apply = menu->addAction(QStringLiteral("Apply"), this, [this, id] {
        if (AppActions* actions = m_model.actions())
            actions->show(id);
    });
    // Unlike the button's rule, this one is not told whether applying would do nothing, and it is
    // decided once, when the menu is built.
    apply->setEnabled(CardRules::applyMenuEnabled(*m_item));
    menu->addAction(QStringLiteral("Details…"), this, [this, id] {
        if (m_open)
            m_open(id);
    });
    menu->addAction(QStringLiteral("Show in the file manager"), this, [this, id] {
        if (AppActions* actions = m_model.actions())
            actions->revealInFinder(id);
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Remove from Library…"), this, [this, id] {
        if (m_remove)
            m_remove(id);
    });
    return menu;
}

// Shared by the Apply button and the double click. It does not ask CardRules, so a double click
// gets through even while the button is off.
void LibraryCard::applyItem()
{
    if (!m_item)
        return;
    if (AppActions* actions = m_model.actions())
        actions->show(m_itemID);
}

// Fills only the background; the children paint over it, and an empty card paints nothing.
void LibraryCard::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    if (!m_item)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window).lighter(103));
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

// Neither the picture's 16:9 height nor the frame's geometry comes from a layout, so both are
// renewed here; raising keeps the border above the content.
void LibraryCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_thumbnail->setFixedHeight(width() * 9 / 16);
    m_frame->setGeometry(rect());
    m_frame->raise();
}

void LibraryCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click always asks; the application answers a missing or unplayable item with a notice.
    if (m_item && event->button() == Qt::LeftButton) {
        applyItem();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void LibraryCard::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeMenu();
    if (!menu) {
        event->ignore();
        return;
    }
    // popup() returns at once, so the menu must delete itself on closing, or each one would stay
    // until the card is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

// The focus ring is drawn by the frame, so the frame is what needs repainting.
void LibraryCard::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    m_frame->update();
}

void LibraryCard::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_frame->update();
}

// Hover changes only the border's strength, so the background is not repainted.
void LibraryCard::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    m_hovering = true;
    m_frame->update();
}

// Qt sends no leave when the pointer moves onto a child, so the border stays strong over the
// card's buttons.
void LibraryCard::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_hovering = false;
    m_frame->update();
}

}
