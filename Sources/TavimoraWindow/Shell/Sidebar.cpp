/*
 * Builds the sidebar and turns clicks and keys on its rows into page requests. Each row is a
 * checkable button that paints itself. The mouse, Space, Return, Enter and the Up and Down keys
 * all end in a button click, which reaches Sidebar::clicked. That restores the checked look to the
 * current page and emits pageChosen or reselected; the current page itself moves only when setPage
 * is given another one.
 */
#include "Shell/Sidebar.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Shell/WindowServices.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavimora {

SidebarRow::SidebarRow(Page page, QWidget* parent) : QAbstractButton(parent), m_page(page)
{
    setObjectName(pageIdentifier(page));
    setText(pageTitle(page));
    setAccessibleName(pageTitle(page));
    setIcon(Theme::symbol(pageSymbol(page), palette().color(QPalette::WindowText)));
    // sizeHint and paintEvent both measure the symbol by this size.
    setIconSize(QSize(18, 18));
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SidebarRow::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {iconSize().width() + 16 + metrics.horizontalAdvance(text()) + 24,
            std::max(iconSize().height(), metrics.height()) + 14};
}

void SidebarRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SidebarRow::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(8, 1, -8, -1);
    // A focused row is ringed as a focused button is: in the text colour, a gap of sidebar away from the
    // fill, so the ring reads on the crimson of the current page as well as on the sidebar.
    const QRectF fillBox = hasFocus() ? box.adjusted(3, 3, -3, -3) : box;
    QPainterPath shape;
    shape.addRoundedRect(fillBox, hasFocus() ? 4 : 6, hasFocus() ? 4 : 6);
    QColor ink = palette().color(QPalette::WindowText);
    // The current page comes first here, so hovering or pressing its row does not change the fill.
    if (isChecked()) {
        painter.fillPath(shape, Theme::crimson());
        ink = Qt::white;
    } else if (m_hovered || isDown()) {
        QColor hover = palette().color(QPalette::WindowText);
        hover.setAlphaF(isDown() ? 0.14f : 0.07f);
        painter.fillPath(shape, hover);
    }
    if (hasFocus()) {
        QPen pen(ButtonColours::focusRing(palette()));
        pen.setWidthF(2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The 2-pixel pen is centred 1 pixel inside the box and covers its outer 2 pixels; the
        // focused fill starts at 3, which leaves a 1-pixel gap.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
    }
    const int iconX = static_cast<int>(box.left()) + 8;
    const QRect iconRect(iconX, (height() - iconSize().height()) / 2, iconSize().width(), iconSize().height());
    // The symbol takes the row's text colour, so it reads on the current page's crimson as its title does.
    Theme::symbol(pageSymbol(m_page), ink).paint(&painter, iconRect, Qt::AlignCenter);
    painter.setPen(ink);
    // QRect::right() is left plus width minus one. With the 18-pixel symbol at 16 it is 33, so the
    // title starts at 42 and ends 8 pixels before the row's edge. Of the 58 pixels sizeHint adds
    // to the title's width, 50 are used up here and 8 are spare.
    painter.drawText(QRect(iconRect.right() + 9, 0, width() - iconRect.right() - 17, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

Sidebar::Sidebar(WindowServices& services, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(QStringLiteral("Pages"));
    // A shade apart from the page, as a desktop's sidebars are.
    QPalette shade = palette();
    shade.setColor(QPalette::Window, shade.color(QPalette::Window).darker(104));
    setPalette(shade);
    // Without this a plain child widget does not fill itself with its Window colour, and the shade
    // would not show.
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 8, 14, 14);
    header->setSpacing(10);
    // An unset function, no path or an unreadable picture each leave the header with its titles
    // alone.
    if (const auto path = services.artworkPath ? services.artworkPath() : std::nullopt) {
        const QPixmap artwork(*path);
        if (!artwork.isNull()) {
            auto* picture = new QLabel(this);
            picture->setObjectName(QStringLiteral("sidebar.artwork"));
            picture->setFixedSize(34, 34);
            picture->setScaledContents(true);
            // Twice the label's 34 pixels, which keeps detail for a screen with a device ratio of
            // 2.
            picture->setPixmap(artwork.scaled(68, 68, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            header->addWidget(picture, 0, Qt::AlignVCenter);
        }
    }
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    QLabel* title = Theme::plainLabel(QStringLiteral("Tavimora"), this);
    title->setFont(Theme::title2Font());
    QLabel* tagline = Theme::plainLabel(QStringLiteral("Wallpapers that step aside."), this);
    tagline->setFont(Theme::captionFont());
    // At the sidebar's narrowest width (the smallest window, or dragged) the tagline takes two lines.
    tagline->setObjectName(QStringLiteral("sidebar.tagline"));
    tagline->setWordWrap(true);
    Theme::makeSecondary(tagline);
    titles->addWidget(title);
    titles->addWidget(tagline);
    header->addLayout(titles, 1);
    column->addLayout(header);

    for (Page page : allPages()) {
        auto* row = new SidebarRow(page, this);
        // A focused button handles the arrow keys itself, so the sidebar has to see them before
        // the row does.
        row->installEventFilter(this);
        connect(row, &QAbstractButton::clicked, this, [this, row] { clicked(row); });
        m_rows << row;
        column->addWidget(row);
    }
    column->addStretch(1);
    // Comes after the loop because it checks the row of the starting page.
    setPage(Page::library);
}

SidebarRow* Sidebar::row(Page page) const
{
    for (SidebarRow* row : m_rows)
        if (row->page() == page)
            return row;
    return nullptr;
}

void Sidebar::setPage(Page page)
{
    // setChecked emits toggled but not clicked, and only clicked is connected, so no page request
    // comes out of this.
    m_page = page;
    for (SidebarRow* row : m_rows)
        row->setChecked(row->page() == page);
}

void Sidebar::clicked(SidebarRow* row)
{
    // A checkable button has already toggled itself when this runs. With library current, a click
    // on another row checks that row; setPage(library) unchecks it again, and the request goes out
    // after that.
    const Page was = m_page;
    // The checked look follows the root view's page, never the click itself.
    setPage(was);
    if (row->page() == was)
        Q_EMIT reselected(was);
    else
        Q_EMIT pageChosen(row->page());
}

bool Sidebar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The cast pointer is only compared with the list; an object that is not a row gives -1
        // and falls through to the base class.
        const int index = m_rows.indexOf(static_cast<SidebarRow*>(watched));
        // Return and Enter open the focused row's page, as Space does.
        if (index >= 0 && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            m_rows[index]->click();
            return true;
        }
        if (index >= 0 && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            // At either end the clamp gives the same row: Up on row 0 yields -1, held to 0. That
            // row is clicked again, which counts as a reselection if its page is current.
            const int next = std::clamp(index + (key->key() == Qt::Key_Down ? 1 : -1), 0,
                                        static_cast<int>(m_rows.size()) - 1);
            m_rows[next]->setFocus(Qt::TabFocusReason);
            m_rows[next]->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}
