/*
 * Shows the model's current notice as a rounded banner and takes confirmations away after a while.
 * The model holds the one notice: a change there runs refresh(), while the close button and the
 * timer only clear it in the model, so the banner follows the same path whoever ends the notice. A
 * confirmation's wait runs only while the banner is on screen, and startWait() ties it to the
 * notice's id. Each refresh emits relayout, and sizeFor() works out how much of a given space the
 * text needs.
 */
#include "Shell/NoticeBanner.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Model/AppModel.h"
#include "Shell/WindowServices.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace tavimora {

namespace {

// Milliseconds a confirmation stays on screen; a problem gets no timer.
constexpr int kWaitMs = 4000;
}

NoticeBanner::NoticeBanner(AppModel& model, WindowServices& services, QWidget* parent)
    : QWidget(parent), m_model(model), m_services(services)
{
    setObjectName(QStringLiteral("notice.banner"));
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("notice.symbol"));
    m_icon->setFixedSize(18, 18);
    m_message = Theme::plainLabel(QString(), this);
    m_message->setObjectName(QStringLiteral("notice"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long notice (every file an import refused) is shown whole; only a page too low for it scrolls it.
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("notice.scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setWidgetResizable(true);
    // Not a stop of the keyboard's way through the page; the wheel scrolls it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidget(m_message);
    // The banner draws its own rounded background behind the text.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_message->setAutoFillBackground(false);
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("notice.close"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setToolTip(QStringLiteral("Close"));
    m_close->setAutoRaise(true);
    ringFocus(m_close);
    m_close->setIcon(Theme::symbol(QStringLiteral("xmark"), m_close->palette(), QPalette::ButtonText));
    m_close->setIconSize(QSize(12, 12));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 9, 14, 9);
    row->setSpacing(10);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_scroll, 1, Qt::AlignVCenter);
    row->addWidget(m_close, 0, Qt::AlignVCenter);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 84));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);

    connect(m_close, &QToolButton::clicked, this, [this] { m_model.setNotice(std::nullopt); });
    connect(&m_model, &AppModel::noticeChanged, this, &NoticeBanner::refresh);
    // Picks up a notice the model already held before the signal was connected.
    refresh();
}

void NoticeBanner::refresh()
{
    const auto& notice = m_model.notice();
    if (!notice) {
        if (m_wait)
            m_wait->deleteLater();
        m_waitingFor = QUuid();
        setVisible(false);
        Q_EMIT relayout();
        return;
    }
    m_icon->setPixmap(
        notice->isProblem
            ? Theme::symbol(QStringLiteral("exclamationmark.triangle.fill"), Theme::crimson()).pixmap(18, 18)
            : Theme::symbol(QStringLiteral("checkmark.circle.fill"), Theme::green()).pixmap(18, 18));
    m_message->setText(notice->text);
    m_message->setAccessibleName(notice->text);
    // Says in words what the icon tells only by its picture.
    setAccessibleDescription(notice->isProblem ? QStringLiteral("Problem") : QStringLiteral("Done"));
    setVisible(true);
    // Needed when the banner was already visible, as no show event comes then. If showing it has
    // just started the wait, the id check makes this second call do nothing.
    startWait();
    Q_EMIT relayout();
}

void NoticeBanner::startWait()
{
    const auto& notice = m_model.notice();
    if (!m_onScreen || !notice)
        return;
    // The same notice keeps its wait; a new one (a new id) starts its own.
    if (notice->id == m_waitingFor && (m_wait || notice->isProblem))
        return;
    if (m_wait)
        m_wait->deleteLater();
    // Recorded for a problem too, though it gets no timer: it stays until it is closed, replaced
    // or cleared in the model.
    m_waitingFor = notice->id;
    if (notice->isProblem)
        return;
    m_wait = m_services.makeTimer(this);
    m_wait->setSingleShot(true);
    const QUuid id = notice->id;
    connect(m_wait, &QTimer::timeout, this, [this, id] {
        // The id is compared so that a timer outlived by its notice cannot clear a newer one.
        if (m_model.notice() && m_model.notice()->id == id)
            m_model.setNotice(std::nullopt);
    });
    m_wait->start(kWaitMs);
}

void NoticeBanner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_onScreen = true;
    startWait();
}

void NoticeBanner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hide with no show before it has no wait to end and must not clear the notice.
    if (!m_onScreen)
        return;
    m_onScreen = false;
    // Leaving the screen ends a confirmation's wait at once, and with it the confirmation.
    const auto notice = m_model.notice();
    if (m_wait)
        m_wait->deleteLater();
    // Forgetting the id lets a notice that is shown again start afresh in startWait().
    m_waitingFor = QUuid();
    if (notice && !notice->isProblem)
        m_model.setNotice(std::nullopt);
}

// Besides answering the size, this fixes the scroll area's size and the label's least height, so
// the last call decides how the text is laid out. Text is at least 40 wide, so the answer can be
// wider than the width given.
QSize NoticeBanner::sizeFor(int width, int height) const
{
    const QMargins margins = layout()->contentsMargins();
    // What the row takes beside the text; 2 * 10 is its two gaps and must match the spacing set in
    // the constructor. With a 24 wide close button this is 14 + 14 + 18 + 24 + 20 = 90.
    const int fixed =
        margins.left() + margins.right() + m_icon->width() + m_close->sizeHint().width() + 2 * 10;
    const QFontMetrics metrics(m_message->font());
    const int lineSpacing = std::max(1, metrics.lineSpacing());
    const int natural = metrics.horizontalAdvance(m_message->text()) + 4;
    int textWidth = std::max(40, std::min(natural, width - fixed));
    const auto linesAt = [&](int at) {
        // The leading makes up for a height that leaves it out after the last line: three lines of
        // spacing 18 and leading 2 may measure 52, and 52 / 18 would give two lines, while 54 / 18
        // gives three.
        return std::max(1, (m_message->heightForWidth(at) + metrics.leading()) / lineSpacing);
    };
    int textHeight = linesAt(textWidth) * lineSpacing;
    // Lower than its lines: whole lines show, the scroll bar beside them reaches the rest.
    const int room = std::max(lineSpacing, height - margins.top() - margins.bottom());
    const bool scrolls = textHeight > room;
    if (scrolls) {
        // Rounded down to whole lines: a height of 100 leaves room for 82, which at spacing 18
        // shows four lines, 72 high.
        textHeight = std::max(1, room / lineSpacing) * lineSpacing;
        textWidth = std::max(40, width - fixed);
        // The scroll bar narrows the text, which may then wrap into more lines, so the full height
        // is measured at the narrower width.
        m_message->setMinimumHeight(linesAt(textWidth - m_scroll->verticalScrollBar()->sizeHint().width()) *
                                    lineSpacing);
    } else {
        // Drops the height a longer notice may have left behind.
        m_message->setMinimumHeight(0);
    }
    m_scroll->setFixedSize(textWidth, textHeight);
    const int total = std::max(textHeight, m_close->sizeHint().height()) + margins.top() + margins.bottom();
    return {textWidth + fixed, total};
}

void NoticeBanner::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Half a pixel inwards, the one pixel edge line falls wholly inside the widget instead of
    // being cut at its border.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.94f);
    painter.fillPath(shape, fill);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.12f);
    painter.setPen(edge);
    painter.drawPath(shape);
}

}
