#include "CommitSlider.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Controls/WheelGuard.h"
#include "Shell/WindowServices.h"

#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tavimora {

namespace {

// Positions of the slider over its range: fine enough that a hand never sees a step, and a whole number
// of them to each step of the owner's grid.
constexpr int kFinePositions = 1000;

}

CommitSlider::CommitSlider(const QString& label, Range range, std::function<QString(double)> format,
                           const QString& id, std::function<void(double)> commit, WindowServices& services,
                           QWidget* parent)
    : QWidget(parent), m_range(range), m_format(std::move(format)), m_commit(std::move(commit)),
      m_value(range.lower)
{
    m_row = new QGridLayout(this);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setVerticalSpacing(2);
    m_row->setColumnStretch(1, 1);

    m_label = new QLabel(label, this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFixedWidth(190);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_row->addWidget(m_label, 0, 0);

    m_slider = new QSlider(Qt::Horizontal, this);
    ringFocus(m_slider);
    m_slider->setObjectName(id);
    m_slider->setAccessibleName(label);
    const double span = range.upper - range.lower;
    const long steps = span > 0 && range.step > 0 ? std::max(1L, std::lround(span / range.step)) : 100;
    const int perStep = int(std::max(1L, std::lround(double(kFinePositions) / double(steps))));
    m_positions = int(steps) * perStep;
    m_slider->setRange(0, m_positions);
    // A key moves one step of the grid, so the owner keeps what it is given instead of rounding it back.
    m_slider->setSingleStep(perStep);
    m_slider->setPageStep(perStep * int(std::max(1L, std::lround(double(steps) / 10))));
    m_label->setBuddy(m_slider);
    guardWheel(m_slider);
    m_row->addWidget(m_slider, 0, 1);

    m_text = new QLabel(this);
    m_text->setObjectName(id + QStringLiteral(".value"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFixedWidth(50);
    m_text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_text->setFont(Theme::equalDigits(font()));
    // At least 50 wide, and as wide as the texts at either end of the range, so a word such as "Off"
    // fits before the slider first reaches it; a longer text later widens it again.
    for (double end : {range.lower, range.upper})
        if (m_format)
            fitText(m_format(end));
    m_row->addWidget(m_text, 0, 2);

    m_wait = services.makeTimer(this);
    m_wait->setSingleShot(true);
    m_wait->setInterval(kWaitMs);
    // A coarse timer may run 5 % early or late; the wait is 0.4 s.
    m_wait->setTimerType(Qt::PreciseTimer);
    connect(m_wait, &QTimer::timeout, this, [this] { commitLive(); });

    // Our own position changes happen under a blocker, so this hears only the user's moves.
    connect(m_slider, &QSlider::valueChanged, this, &CommitSlider::moved);
    connect(m_slider, &QSlider::sliderReleased, this, [this] { commitLive(); });
    // A click on the track moves without holding the handle: its release ends the gesture too.
    m_slider->installEventFilter(this);
    show();
}

bool CommitSlider::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_slider && event->type() == QEvent::MouseButtonRelease && !m_slider->isSliderDown() &&
        m_live)
        commitLive();
    return QWidget::eventFilter(watched, event);
}

void CommitSlider::setValue(double value)
{
    m_value = value;
    if (!m_live)
        show();
}

void CommitSlider::setLabelWidth(int width)
{
    m_label->setFixedWidth(width);
}

void CommitSlider::setValueBelow(bool below)
{
    if (below == m_valueBelow)
        return;
    m_valueBelow = below;
    m_row->removeWidget(m_text);
    if (below) {
        // Under the slider and free to reach back under the label: the text takes the room it needs
        // and never the slider's.
        m_text->setMinimumWidth(0);
        m_text->setMaximumWidth(QWIDGETSIZE_MAX);
        m_row->addWidget(m_text, 1, 0, 1, 2);
    } else {
        m_row->addWidget(m_text, 0, 2);
        m_text->setFixedWidth(50);
        for (double end : {m_range.lower, m_range.upper})
            if (m_format)
                fitText(m_format(end));
    }
    fitText(m_format ? m_format(shownValue()) : QString());
}

QString CommitSlider::valueText() const
{
    return m_text->text();
}

double CommitSlider::rounded(double value)
{
    return std::round(value * 100) / 100;
}

void CommitSlider::moved(int position)
{
    m_live = fromPosition(position);
    fitText(m_format ? m_format(*m_live) : QString());
    // While the hand holds the slider the release commits; the wait covers keys, wheel and clicks too.
    m_wait->start();
}

void CommitSlider::commitLive()
{
    m_wait->stop();
    if (!m_live)
        return;
    const double value = rounded(*m_live);
    m_live.reset();
    // The owner may rebuild its rows in answer; this one may be gone on return.
    const QPointer<CommitSlider> self(this);
    if (m_commit)
        m_commit(value);
    if (self)
        show();
}

void CommitSlider::show()
{
    const double shown = shownValue();
    {
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(toPosition(shown));
    }
    fitText(m_format ? m_format(shown) : QString());
}

void CommitSlider::fitText(const QString& text)
{
    if (m_valueBelow) {
        m_text->setText(text);
        return;
    }
    const int needed = m_text->fontMetrics().horizontalAdvance(text) + 2;
    if (needed > m_text->minimumWidth())
        m_text->setFixedWidth(needed);
    m_text->setText(text);
}

int CommitSlider::toPosition(double value) const
{
    const double span = m_range.upper - m_range.lower;
    if (!(span > 0) || !std::isfinite(value))
        return 0;
    return static_cast<int>(std::lround(std::clamp((value - m_range.lower) / span, 0.0, 1.0) * m_positions));
}

double CommitSlider::fromPosition(int position) const
{
    return m_range.lower + (m_range.upper - m_range.lower) * position / double(m_positions);
}

}
