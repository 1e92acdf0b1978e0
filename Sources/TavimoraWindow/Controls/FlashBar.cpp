/*
 * Builds a tinted warning row with a divider under it and keeps both in step with the model's
 * flash warning. The bar keeps no copy of that warning: refresh() reads it afresh, at
 * construction, on the model's change signal, after either button and on a change of parent. The
 * buttons only pass the choice to the model's actions, so whether the bar goes away depends on
 * what the model holds afterwards.
 */
#include "Controls/FlashBar.h"

#include "Controls/ButtonStyles.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Controls/Theme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace tavimora {

const QString FlashBar::kStillPlayingText =
    QStringLiteral("This wallpaper flashes more than three times a second (WCAG 2.3.1). It is still playing, "
                   "because Settings is set to warn only.");
const QString FlashBar::kStoppedText =
    QStringLiteral("Playback stopped: this wallpaper flashes more than three times a second (WCAG 2.3.1). "
                   "Trim past the flashing part, or play it anyway.");

FlashBar::FlashBar(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_row = new QWidget(this);
    m_row->setObjectName(QStringLiteral("flash.bar"));
    m_row->setAccessibleName(QStringLiteral("Flash warning"));
    // A child widget paints no background of its own by default, so without this the tint set
    // below would not show.
    m_row->setAutoFillBackground(true);
    QPalette tinted = m_row->palette();
    QColor wash = Theme::crimson();
    wash.setAlphaF(0.12f);
    // Over the window's own colour, so the wash looks the same whatever sits behind the bar.
    const QColor base = tinted.color(QPalette::Window);
    // Mixes each channel into one opaque colour: at 0.12, a base channel of 1.0 and a wash channel
    // of 0.5 give 0.88 + 0.06 = 0.94.
    const double a = wash.alphaF();
    tinted.setColor(QPalette::Window, QColor::fromRgbF(base.redF() * (1 - a) + wash.redF() * a,
                                                       base.greenF() * (1 - a) + wash.greenF() * a,
                                                       base.blueF() * (1 - a) + wash.blueF() * a));
    m_row->setPalette(tinted);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(18, 9, 18, 9);
    row->setSpacing(12);

    auto* icon = new QLabel(m_row);
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setObjectName(QStringLiteral("flash.symbol"));
    icon->setPixmap(
        Theme::symbol(QStringLiteral("exclamationmark.triangle.fill"), Theme::crimson()).pixmap(side, side));
    row->addWidget(icon);

    m_text = new QLabel(m_row);
    m_text->setObjectName(QStringLiteral("flash.text"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    // From the top: a text taller than its three lines loses its end, never half of its first line.
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Three lines at most; a narrower window cuts what is left.
    m_text->setMaximumHeight(m_text->fontMetrics().lineSpacing() * 3);
    row->addWidget(m_text, 1);

    m_playAnyway = new QPushButton(QStringLiteral("Play it anyway"), m_row);
    m_playAnyway->setObjectName(QStringLiteral("flash.playAnyway"));
    m_playAnyway->setToolTip(QStringLiteral("Turn off the flash guard and resume"));
    row->addWidget(m_playAnyway);

    m_dismiss = new QPushButton(QStringLiteral("Dismiss"), m_row);
    m_dismiss->setObjectName(QStringLiteral("flash.dismiss"));
    makeOrdinary(m_playAnyway);
    makeOrdinary(m_dismiss);
    row->addWidget(m_dismiss);

    column->addWidget(m_row);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    connect(m_playAnyway, &QPushButton::clicked, this, [this] {
        // The model may have no actions; the click then changes nothing and the refresh shows the
        // same state again.
        if (AppActions* actions = m_model.actions())
            actions->playFlashingAnyway();
        refresh();
    });
    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        if (AppActions* actions = m_model.actions())
            actions->dismissFlashWarning();
        refresh();
    });
    connect(&m_model, &AppModel::flashWarningChanged, this, &FlashBar::refresh);
    // A warning raised before this bar existed sends no further signal, so the first state is read
    // here.
    refresh();
}

void FlashBar::refresh()
{
    const auto& warning = m_model.flashWarning();
    // A dismissed warning may still be held by the model; here it counts the same as none.
    const bool present = warning && !warning->dismissed;
    if (present) {
        m_text->setText(warning->stillPlaying ? kStillPlayingText : kStoppedText);
        // Resuming is offered only once playback has stopped; while the wallpaper still plays,
        // Dismiss is the one choice.
        m_playAnyway->setVisible(!warning->stillPlaying);
    }
    // Hidden, the bar and its divider drop out of the column's layout altogether. Without a parent yet
    // it must not turn into a window of its own; it follows once it is placed.
    if (!present)
        hide();
    else if (parentWidget())
        show();
}

void FlashBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A bar built without a parent stays hidden even with a warning present, so gaining a parent
    // has to check again.
    if (event->type() == QEvent::ParentChange)
        refresh();
}

}
