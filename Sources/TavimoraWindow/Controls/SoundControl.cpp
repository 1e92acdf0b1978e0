/*
 * Lays out a mute button, a volume slider and a caption in one row and keeps all three in step
 * with the model. The user's input goes one way: `toggle` and `slide` have `Sound` work out the
 * next pair of muted and volume, then hand it to the application's actions. What is shown comes
 * back the other way, through `refresh`, which reads the model after each input and on each of its
 * three change signals. No state is held here, so a new control belongs in `refresh` too.
 */
#include "Controls/SoundControl.h"

#include "Controls/ButtonStyles.h"
#include "Controls/Theme.h"
#include "Controls/WheelGuard.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Sound.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace tavimora {

namespace {

// Asks for its full width, so the bar gives it that whenever there is room.
class VolumeSlider : public QSlider
{
public:
    explicit VolumeSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}
    QSize sizeHint() const override { return {SoundControl::kVolumeWidth, QSlider::sizeHint().height()}; }
};

}

SoundControl::SoundControl(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("sound.toggle"));
    m_toggle->setAutoRaise(true);
    ringFocus(m_toggle);
    m_toggle->setFixedWidth(24);
    row->addWidget(m_toggle);

    m_volume = new VolumeSlider(this);
    ringFocus(m_volume);
    m_volume->setObjectName(QStringLiteral("sound.volume"));
    m_volume->setAccessibleName(QStringLiteral("Wallpaper volume"));
    m_volume->setRange(0, kSteps);
    // An arrow key moves 50 of the 1000 steps, 5% of the volume; a page moves 100, or 10%.
    m_volume->setSingleStep(kSteps / 20);
    m_volume->setPageStep(kSteps / 10);
    m_volume->setTickPosition(QSlider::NoTicks);
    // Full width where the bar has room; in the narrowest window it gives way to the player's title.
    m_volume->setMinimumWidth(kLeastVolumeWidth);
    m_volume->setMaximumWidth(kVolumeWidth);
    m_volume->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    guardWheel(m_volume);
    row->addWidget(m_volume);

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("sound.label"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Theme::equalDigits(Theme::captionFont()));
    // A fixed width keeps the row from shifting as the caption's text changes length.
    m_label->setFixedWidth(38);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(m_label);

    connect(m_toggle, &QToolButton::clicked, this, &SoundControl::toggle);
    // Every position the user gives counts at once, while dragging too; the model's own values are
    // shown under a blocker, so only the user's moves arrive here.
    connect(m_volume, &QSlider::valueChanged, this, &SoundControl::slide);
    connect(&m_model, &AppModel::soundMutedChanged, this, &SoundControl::refresh);
    connect(&m_model, &AppModel::volumeChanged, this, &SoundControl::refresh);
    connect(&m_model, &AppModel::audibleChanged, this, &SoundControl::refresh);
    // The signals tell only of later changes, so the first values are read here.
    refresh();
}

void SoundControl::toggle()
{
    if (AppActions* actions = m_model.actions()) {
        const Sound::Setting next = Sound::toggled(m_model.soundMuted(), m_model.volume());
        actions->setSound(next.muted, next.volume);
    }
    refresh();
}

void SoundControl::slide(int position)
{
    if (AppActions* actions = m_model.actions()) {
        // The cast keeps the fraction: position 250 gives 0.25, where whole-number division would
        // give 0 for each position below 1000.
        const Sound::Setting next = Sound::slid(m_model.soundMuted(), double(position) / kSteps);
        actions->setSound(next.muted, next.volume);
    }
    // Runs even where there are no actions to take the move, so a slider dragged to 700 then goes
    // back to the model's own position.
    refresh();
}

void SoundControl::refresh()
{
    const bool muted = m_model.soundMuted();
    m_toggle->setIcon(
        Theme::symbol(muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"),
                      m_toggle->palette().color(QPalette::ButtonText)));
    m_toggle->setToolTip(muted ? QStringLiteral("Wallpaper sound is off")
                               : QStringLiteral("Wallpaper sound is on"));
    // The tooltip tells the present state, while the accessible name tells what a press will do,
    // so the two read as opposites.
    m_toggle->setAccessibleName(muted ? QStringLiteral("Turn wallpaper sound on")
                                      : QStringLiteral("Turn wallpaper sound off"));
    {
        // Without the blocker `setValue` would call `slide`, and a value that came from the model
        // would be sent back as if the user had chosen it.
        const QSignalBlocker blocker(m_volume);
        // Muted, the slider stands at zero with the label's "off"; unmuting brings the volume back.
        const int position = muted ? 0 : int(std::lround(Sound::clamp(m_model.volume()) * kSteps));
        if (m_volume->value() != position)
            m_volume->setValue(position);
    }
    const bool heldQuiet = Sound::isHeldQuiet(muted, m_model.audible(), m_model.volume());
    m_label->setText(Sound::label(muted, m_model.audible(), m_model.volume()));
    // Starts from this widget's palette, as the label's own still carries the colour the last
    // refresh gave it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText,
                     heldQuiet ? Theme::crimson() : palette.color(QPalette::PlaceholderText));
    m_label->setPalette(palette);
    m_label->setToolTip(heldQuiet ? Sound::heldQuietExplanation : QString());
}

}
