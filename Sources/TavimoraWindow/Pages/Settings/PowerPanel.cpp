/*
 * Lets the user choose what playback does under each power trigger, and writes the choices back as
 * a whole PowerSettings. The trigger rows are built from a table of rules, where a rule carries
 * its texts and a pointer to the PowerSettings field it governs. The same table is walked again to
 * show the model, so rows and rules are matched by position. Edits take a fresh copy of the
 * section, change one field, pass it to AppActions and end in a refresh from the model.
 */
#include "PowerPanel.h"

#include "Controls/CommitSlider.h"
#include "Controls/Theme.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Settings/SettingsRows.h"
#include "Pages/Settings/SettingsTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tavimora {

using SettingsTexts::PowerRule;

PowerPanel::PowerPanel(AppModel& model, WindowServices& services, QWidget* parent)
    : Panel(QStringLiteral("Power rules"),
            QStringLiteral(
                "Each trigger can keep running, pause, or stop and free decoder memory. When several "
                "apply, the strongest wins."),
            parent),
      m_model(model)
{
    // Every change starts from the model's section as it is now, so quick changes build on each other.
    const auto send = [this](const std::function<void(PowerSettings&)>& change) {
        // When there are no actions to call, nothing is stored and the refresh returns the control
        // to the model's value.
        if (AppActions* actions = m_model.actions()) {
            PowerSettings power = m_model.power();
            change(power);
            actions->setPower(power);
        }
        showModel();
    };

    auto* rules = new QVBoxLayout;
    rules->setSpacing(10);
    for (const PowerRule& rule : SettingsTexts::powerRules()) {
        auto* lead = new QWidget(this);
        auto* texts = new QVBoxLayout(lead);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(1);
        QLabel* label = Theme::plainLabel(rule.label, lead);
        label->setWordWrap(true);
        texts->addWidget(label);
        texts->addWidget(SettingsRows::caption(rule.detail, lead));
        // The rule's id makes the object name, so a rule with the id "x" gets a box named
        // "power.x"; ids must differ for the names to stay distinct.
        QComboBox* box = SettingsRows::choice(QStringLiteral("power.") + rule.id, rule.label, 210, this);
        for (PauseAction action : allPauseActions())
            box->addItem(SettingsTexts::pauseActionLabel(action), int(action));
        label->setBuddy(box);
        // The pop-up goes under its trigger where the trigger's name would not stand on one line beside it.
        rules->addWidget(SettingsRows::sideBySide(
            lead, box, label->fontMetrics().horizontalAdvance(rule.label) + 2, this));
        // showModel pairs box i with rule i, so exactly one box must be appended per rule and in
        // this order.
        m_rules.append(box);
        // The pointer to member is copied, so the closure below does not depend on the rule
        // object.
        const auto field = rule.field;
        connect(box, &QComboBox::activated, this, [send, box, field](int index) {
            // The entries carry the action as an int, and this turns it back. A number that
            // matches no action gives an empty result, and then nothing is sent.
            const auto action = pauseActionFromRaw(box->itemData(index).toInt());
            if (action)
                send([&](PowerSettings& power) { power.*field = *action; });
        });
    }
    content()->addLayout(rules);

    // The slider runs from 0.5 to 1.0, from half covered to fully covered, and hands the fraction
    // itself to occludedCoverage; percentText only shapes what is displayed.
    m_coverage = new CommitSlider(
        QStringLiteral("Covered enough to count"), {0.5, 1.0}, &SettingsTexts::percentText,
        QStringLiteral("power.coverage"),
        [send](double value) { send([value](PowerSettings& power) { power.occludedCoverage = value; }); },
        services, this);
    content()->addWidget(m_coverage);

    m_perMonitor = SettingsRows::toggle(QStringLiteral("power.perMonitor"),
                                        QStringLiteral("Judge each screen on its own"), this);
    content()->addWidget(m_perMonitor);
    connect(m_perMonitor, &QCheckBox::clicked, this,
            [send](bool on) { send([on](PowerSettings& power) { power.perMonitor = on; }); });
    content()->addWidget(SettingsRows::caption(
        QStringLiteral("On: a fullscreen app pauses only its own screen. Off: it pauses every screen."),
        this));
    content()->addWidget(SettingsRows::caption(
        QStringLiteral(
            "Mute keeps a wallpaper moving and silences its sound, whatever the volume in the player "
            "bar says."),
        this));

    connect(&m_model, &AppModel::powerChanged, this, &PowerPanel::showModel);
    showModel();
}

void PowerPanel::showModel()
{
    const PowerSettings power = m_model.power();
    const QList<PowerRule>& rules = SettingsTexts::powerRules();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        // The blocker lasts for one turn of the loop, so each box is silent just while its own row
        // is being selected.
        const QSignalBlocker blocker(m_rules[i]);
        SettingsRows::select(m_rules[i], int(power.*rules[i].field));
    }
    // How much cover counts matters only while cover does something.
    m_coverage->setVisible(power.onOccluded != PauseAction::keepRunning);
    m_coverage->setValue(power.occludedCoverage);
    const QSignalBlocker blocker(m_perMonitor);
    m_perMonitor->setChecked(power.perMonitor);
}

}
