#include "Controls/PlayerBar.h"

#include "Controls/ButtonStyles.h"
#include "Controls/ElidedLabel.h"
#include "Controls/PlayerStatus.h"
#include "Controls/SoundControl.h"
#include "Controls/Theme.h"
#include "Controls/Thumbnail.h"
#include "Model/AppActions.h"

#include <QCheckBox>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tavimora {

namespace {

constexpr QSize kPictureSize(80, 45);
// About a dozen letters of the title: enough to tell which wallpaper it is.
constexpr int kLeastTextWidth = 90;

// The round crimson pause and resume button; its glyph is drawn, so it is white on every icon theme.
class PauseButton : public QToolButton
{
public:
    explicit PauseButton(QWidget* parent) : QToolButton(parent)
    {
        // The 44-point circle with room around it for the focus ring.
        setFixedSize(50, 50);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

    void setPaused(bool paused)
    {
        m_paused = paused;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = Theme::crimson();
        if (isDown())
            fill = fill.darker(120);
        else if (underMouse())
            fill = fill.lighter(110);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
        // The ring lies outside the fill, in the page's text colour: a crimson one would vanish.
        if (hasFocus())
            paintFocusEllipse(painter, QRectF(rect()), palette());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        const QPointF c = QRectF(rect()).center();
        if (m_paused) {
            QPainterPath play;
            play.moveTo(c.x() - 5, c.y() - 8);
            play.lineTo(c.x() + 9, c.y());
            play.lineTo(c.x() - 5, c.y() + 8);
            play.closeSubpath();
            painter.drawPath(play);
        } else {
            painter.drawRoundedRect(QRectF(c.x() - 7, c.y() - 8, 5, 16), 1, 1);
            painter.drawRoundedRect(QRectF(c.x() + 2, c.y() - 8, 5, 16), 1, 1);
        }
    }

private:
    bool m_paused = false;
};

QRegion roundedRegion(QSize size, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon());
}

}

PlayerBar::PlayerBar(AppModel& model, std::function<void(Page)> showPage, QWidget* parent)
    : QWidget(parent), m_model(model), m_showPage(std::move(showPage))
{
    setObjectName(QStringLiteral("player.bar"));
    auto* lines = new QVBoxLayout(this);
    lines->setContentsMargins(18, 10, 18, 10);
    lines->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    lines->addLayout(row);
    m_firstLine = row;
    m_secondLine = new QHBoxLayout;
    m_secondLine->setSpacing(14);
    m_secondLine->addStretch(1);
    lines->addLayout(m_secondLine);

    m_picture = new QWidget(this);
    m_picture->setFixedSize(kPictureSize);
    m_picture->setMask(roundedRegion(kPictureSize, 6));
    auto* pictureLayout = new QVBoxLayout(m_picture);
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    m_placeholder = new QLabel(m_picture);
    m_placeholder->setObjectName(QStringLiteral("player.placeholder"));
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setPixmap(
        Theme::symbol(QStringLiteral("photo"), Theme::secondaryText(m_placeholder->palette()))
            .pixmap(20, 20));
    m_placeholder->setAutoFillBackground(true);
    QPalette backdrop = m_placeholder->palette();
    QColor fill = backdrop.color(QPalette::WindowText);
    fill.setAlphaF(0.08f);
    const QColor base = backdrop.color(QPalette::Window);
    backdrop.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * 0.92 + fill.redF() * 0.08,
                                                         base.greenF() * 0.92 + fill.greenF() * 0.08,
                                                         base.blueF() * 0.92 + fill.blueF() * 0.08));
    m_placeholder->setPalette(backdrop);
    pictureLayout->addWidget(m_placeholder);
    row->addWidget(m_picture);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->setContentsMargins(0, 0, 0, 0);
    m_title = new ElidedLabel(this);
    m_title->setObjectName(QStringLiteral("player.title"));
    m_title->setFont(Theme::headlineFont());
    m_status = new ElidedLabel(this);
    m_status->setObjectName(QStringLiteral("player.status"));
    m_status->setFont(Theme::captionFont());
    texts->addStretch(1);
    texts->addWidget(m_title);
    texts->addWidget(m_status);
    texts->addStretch(1);
    // The title and the status are never dropped: at the least they show their start, elided. This is
    // part of the bar's minimum width, so in the narrowest window the sidebar and then the volume slider
    // give way to it.
    m_title->setMinimumWidth(kLeastTextWidth);
    m_status->setMinimumWidth(kLeastTextWidth);
    // They ask for their whole text, so they take the bar's room before the flexible spaces do (up to
    // what `resizeEvent` leaves them).
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The texts take their natural width; the free width is shared by the two flexible spaces.
    row->addLayout(texts);

    row->addStretch(1);
    m_pause = new PauseButton(this);
    m_pause->setObjectName(QStringLiteral("player.pause"));
    row->addWidget(m_pause);
    m_next = new QToolButton(this);
    m_next->setObjectName(QStringLiteral("player.next"));
    m_next->setAccessibleName(QStringLiteral("Next"));
    // In the text colour, and the disabled text's while no playlist runs, so it reads as disabled.
    m_next->setIcon(Theme::symbol(QStringLiteral("forward.fill"), m_next->palette(), QPalette::ButtonText));
    m_next->setIconSize(QSize(22, 22));
    m_next->setAutoRaise(true);
    ringFocus(m_next);
    row->addWidget(m_next);
    row->addStretch(1);

    m_group = new QWidget(this);
    m_group->setObjectName(QStringLiteral("player.group"));
    auto* group = new QHBoxLayout(m_group);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(14);
    row->addWidget(m_group);

    m_shareSafe = new QCheckBox(QStringLiteral("Safe to screen-share"), m_group);
    ringFocus(m_shareSafe);
    m_shareSafe->setObjectName(QStringLiteral("player.shareSafe"));
    m_shareSafe->setToolTip(QStringLiteral("Pause the wallpaper while you show your screen"));
    group->addWidget(m_shareSafe);

    m_sound = new SoundControl(model, m_group);
    group->addWidget(m_sound);

    m_screens = new QToolButton(m_group);
    m_screens->setObjectName(QStringLiteral("player.screens"));
    m_screens->setIcon(Theme::symbol(QStringLiteral("display.2"), palette().color(QPalette::ButtonText)));
    m_screens->setIconSize(QSize(20, 20));
    m_screens->setAutoRaise(true);
    ringFocus(m_screens);
    m_screens->setToolTip(QStringLiteral("What each screen shows"));
    m_screens->setAccessibleName(QStringLiteral("What each screen shows"));
    group->addWidget(m_screens);

    connect(m_pause, &QToolButton::clicked, this, [this] {
        if (AppActions* actions = m_model.actions())
            actions->togglePause();
        refresh();
    });
    connect(m_next, &QToolButton::clicked, this, [this] {
        if (AppActions* actions = m_model.actions())
            actions->nextInPlaylist();
        refresh();
    });
    connect(m_shareSafe, &QCheckBox::clicked, this, [this](bool on) {
        if (AppActions* actions = m_model.actions())
            actions->setScreenShareSafe(on);
        refresh();
    });
    connect(m_screens, &QToolButton::clicked, this, [this] {
        if (m_showPage)
            m_showPage(Page::screens);
    });

    for (auto signal :
         {&AppModel::showingItemIDChanged, &AppModel::showingPathChanged, &AppModel::showingByScreenChanged,
          &AppModel::blankScreensChanged, &AppModel::screensChanged, &AppModel::stoppedBecauseChanged,
          &AppModel::stoppedScreensChanged, &AppModel::manuallyPausedChanged,
          &AppModel::playlistRunningChanged, &AppModel::screenShareSafeChanged, &AppModel::assignmentsChanged,
          &AppModel::libraryRevisionChanged})
        connect(&m_model, signal, this, &PlayerBar::refresh);
    refresh();
}

void PlayerBar::refresh()
{
    refreshThumbnail();
    m_title->setText(m_model.showingTitle());
    m_title->setToolTip(Theme::plainToolTip(m_title->text()));

    const bool stopped = m_model.stoppedBecause().has_value();
    m_status->setText(playerStatus(PlayerState::from(m_model)));
    fitLines();
    fitTexts();
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText,
                     stopped ? Theme::crimson() : palette.color(QPalette::PlaceholderText));
    m_status->setPalette(palette);

    const bool paused = m_model.manuallyPaused();
    static_cast<PauseButton*>(m_pause)->setPaused(paused);
    m_pause->setToolTip(paused ? QStringLiteral("Resume") : QStringLiteral("Pause"));
    m_pause->setAccessibleName(m_pause->toolTip());

    const bool running = m_model.playlistRunning();
    m_next->setEnabled(running);
    m_next->setToolTip(running ? QStringLiteral("Next wallpaper in the playlist")
                               : QStringLiteral("No playlist is running"));

    const QSignalBlocker blocker(m_shareSafe);
    m_shareSafe->setChecked(m_model.screenShareSafe());
}

void PlayerBar::refreshThumbnail()
{
    const std::optional<LibraryItem> shown = m_model.item(m_model.showingItemID());
    if (!shown) {
        if (m_thumbnail)
            m_thumbnail->hide();
        m_placeholder->show();
        return;
    }
    if (!m_thumbnail) {
        m_thumbnail = new Thumbnail(m_model, *shown, m_picture);
        m_picture->layout()->addWidget(m_thumbnail);
    } else {
        m_thumbnail->setItem(*shown);
    }
    m_placeholder->hide();
    m_thumbnail->show();
}

void PlayerBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitLines();
    fitTexts();
}

int PlayerBar::oneLineLeast() const
{
    const QMargins margins = layout()->contentsMargins();
    // The picture, the title at its least and the status whole, pause and next, and the group, 14 apart;
    // the flexible spaces take nothing.
    const int texts = std::max(kLeastTextWidth, statusWidth());
    return margins.left() + margins.right() + kPictureSize.width() + texts + m_pause->width() +
           m_next->sizeHint().width() + m_group->minimumSizeHint().width() + 4 * m_firstLine->spacing();
}

int PlayerBar::statusWidth() const
{
    return m_status->fontMetrics().horizontalAdvance(m_status->text()) + 2;
}

void PlayerBar::fitLines()
{
    // The status, a few words, reads whole: the group goes to a second line before it would be cut.
    // Decided by the width and the status alone, so the bar never flips back and forth as its lines change.
    const bool two = width() < oneLineLeast();
    if (two == m_twoLines)
        return;
    m_twoLines = two;
    m_firstLine->removeWidget(m_group);
    m_secondLine->removeWidget(m_group);
    // On the second line the group keeps to the right, where it stands on one line.
    (two ? m_secondLine : m_firstLine)->addWidget(m_group);
    updateGeometry();
}

void PlayerBar::fitTexts()
{
    if (m_twoLines) {
        // The first line holds the texts beside pause and next; the second has room for the whole slider.
        const QMargins margins = layout()->contentsMargins();
        const int others = margins.left() + margins.right() + kPictureSize.width() + m_pause->width() +
                           m_next->sizeHint().width() + 3 * m_firstLine->spacing();
        const int room = std::max(kLeastTextWidth, width() - others);
        m_status->setMinimumWidth(std::clamp(statusWidth(), kLeastTextWidth, room));
        m_title->setMaximumWidth(room);
        m_status->setMaximumWidth(room);
        return;
    }
    // The layout's least width holds the title and the volume slider at their least. What the bar has
    // beyond that goes first to the status, a few words that read whole even in the narrowest window,
    // then to the slider, up to its full width, and the rest to the title and status: they ask for no
    // more than that, so a long title never squeezes the slider and the flexible spaces share only what
    // the texts leave.
    // The least width, without what the status was given last time.
    const int least = layout()->minimumSize().width() - (m_status->minimumWidth() - kLeastTextWidth);
    const int spare = std::max(0, width() - least);
    const int statusWants = std::max(0, statusWidth() - kLeastTextWidth);
    const int toStatus = std::min(spare, statusWants);
    const int toSlider =
        std::min(spare - toStatus, SoundControl::kVolumeWidth - SoundControl::kLeastVolumeWidth);
    const int forTexts = kLeastTextWidth + spare - toSlider;
    // Held as the status's least, so the layout never hands that room to the slider instead.
    m_status->setMinimumWidth(kLeastTextWidth + toStatus);
    m_title->setMaximumWidth(forTexts);
    m_status->setMaximumWidth(forTexts);
}

void PlayerBar::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    // A toolbar-like strip: the button colour, a shade apart from the page above.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(104));
}

}
