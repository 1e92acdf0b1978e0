/*
 * Shows and edits the transition settings: on or off, the effect and the length. A user's change
 * goes through one shared lambda, which copies the model's settings, alters one field, sends the
 * whole and redraws. showModel() carries data the other way, from the model into the controls, and
 * also runs when the model reports a change.
 */
#include "TransitionsPanel.h"

#include "Controls/CommitSlider.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Settings/SettingsRows.h"
#include "Pages/Settings/SettingsTexts.h"
#include "Rendering/TransitionRegistry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavimora {

TransitionsPanel::TransitionsPanel(AppModel& model, WindowServices& services, QWidget* parent)
    : Panel(QStringLiteral("Transitions"),
            QStringLiteral("How one wallpaper hands over to the next when a playlist moves on, or you choose "
                           "another."),
            parent),
      m_model(model)
{
    // Each change replaces one field of the section as the model holds it now; the rest, the number of
    // transitions at once among it, travels unchanged.
    const auto send = [this](const std::function<void(TransitionSettings&)>& change) {
        // Without actions the edit is dropped, and showModel() below puts the control back to the
        // stored value.
        if (AppActions* actions = m_model.actions()) {
            TransitionSettings transitions = m_model.transitions();
            change(transitions);
            actions->setTransitions(transitions);
        }
        showModel();
    };

    m_enabled = SettingsRows::toggle(QStringLiteral("transitions.enabled"),
                                     QStringLiteral("Fade between wallpapers instead of cutting"), this);
    content()->addWidget(m_enabled);
    // clicked comes from the user and not from setChecked(), so showModel() does not send a change
    // back. The lambda holds its own copy of send, which outlives the constructor.
    connect(m_enabled, &QCheckBox::clicked, this,
            [send](bool on) { send([on](TransitionSettings& t) { t.enabled = on; }); });

    m_effect =
        SettingsRows::choice(QStringLiteral("transitions.effect"), QStringLiteral("Effect"), 210, this);
    // The id travels as item data; the display name is for reading, while the id is what gets
    // stored and looked up.
    for (const TransitionEffect& effect : TransitionRegistry::all())
        m_effect->addItem(effect.displayName, effect.id);
    m_effectRow = SettingsRows::choiceRow(QStringLiteral("Effect"), m_effect, this);
    content()->addWidget(m_effectRow);
    // activated fires on a choice by the user, not when code changes the index.
    connect(m_effect, &QComboBox::activated, this, [this, send](int index) {
        const QString id = m_effect->itemData(index).toString();
        send([id](TransitionSettings& t) { t.defaultId = id; });
    });

    m_seconds = new CommitSlider(
        QStringLiteral("Length"), {0.2, 5.0, 0.1}, &SettingsTexts::secondsText,
        QStringLiteral("transitions.seconds"),
        [send](double value) {
            // Lengths come in tenths of a second.
            send([value](TransitionSettings& t) { t.seconds = SettingsTexts::roundToGrid(value, 10); });
        },
        services, this);
    content()->addWidget(m_seconds);
    content()->addWidget(SettingsRows::caption(
        QStringLiteral("With Reduce Motion on, slides and zooms become a blend."), this));

    connect(&m_model, &AppModel::transitionsChanged, this, &TransitionsPanel::showModel);
    // Must come last, as showModel() uses all the controls created above.
    showModel();
}

void TransitionsPanel::showModel()
{
    const TransitionSettings transitions = m_model.transitions();
    {
        // Keeps the update of the box from being signalled as a change while the model is being
        // shown; the same goes for the effect below.
        const QSignalBlocker blocker(m_enabled);
        m_enabled->setChecked(transitions.enabled);
    }
    {
        const QSignalBlocker blocker(m_effect);
        SettingsRows::select(m_effect, transitions.defaultId);
    }
    // Off, the effect and the length still show what is stored, to come back to.
    m_effectRow->setEnabled(transitions.enabled);
    m_seconds->setEnabled(transitions.enabled);
    m_seconds->setValue(transitions.seconds);
}

}
