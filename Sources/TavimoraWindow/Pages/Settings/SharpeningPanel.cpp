/*
 * Builds the panel with the slider for the general sharpening strength. A committed value is
 * rounded and sent through the model's actions, and the slider is then set from the model, which
 * stays the one source of what is shown.
 */
#include "SharpeningPanel.h"

#include "Controls/CommitSlider.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Settings/SettingsRows.h"
#include "Pages/Settings/SettingsTexts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tavimora {

SharpeningPanel::SharpeningPanel(AppModel& model, WindowServices& services, QWidget* parent)
    : Panel(QStringLiteral("Sharpening"),
            QStringLiteral(
                "Makes a wallpaper that is smaller than the screen look crisper once it is stretched to "
                "fill it."),
            parent),
      m_model(model)
{
    // The callback uses m_sharpness, which is assigned once this constructor call returns; it must
    // not run before that.
    m_sharpness = new CommitSlider(
        QStringLiteral("Sharpen"), {0.0, 1.0, 0.05}, &SettingsTexts::sharpnessText,
        QStringLiteral("enhance.sharpness"),
        [this](double value) {
            // Sharpening comes in steps of 5%.
            if (AppActions* actions = m_model.actions())
                actions->setSharpness(SettingsTexts::roundToGrid(value, 20));
            // Shows what the model holds after the request, so with no actions to take it the
            // slider goes back.
            m_sharpness->setValue(m_model.enhance().sharpness);
        },
        services, this);
    content()->addWidget(m_sharpness);
    content()->addWidget(SettingsRows::caption(
        QStringLiteral(
            "A wallpaper can have its own setting, on its page in the Library. Not used for web pages. "
            "While it is on, every frame gets one more pass."),
        this));
    // Follows changes made elsewhere as well.
    connect(&m_model, &AppModel::enhanceChanged, this,
            [this] { m_sharpness->setValue(m_model.enhance().sharpness); });
    m_sharpness->setValue(m_model.enhance().sharpness);
}

}
