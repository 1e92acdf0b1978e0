/*
 * Shows the general settings as rows and passes clicks on to the actions. The buttons reach them
 * through act, while the login checkbox has a handler of its own that calls showModel afterwards.
 * showModel copies the login state, its problem and the two paths from the model into the
 * controls, once at the end of the constructor and again on the model's signals. showEvent asks
 * the actions to read the login item afresh when the panel comes up.
 */
#include "GeneralPanel.h"

#include "Controls/Theme.h"
#include "Model/AppActions.h"
#include "Model/AppModel.h"
#include "Pages/Settings/SettingsRows.h"
#include "Pages/Settings/UpdatesRow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <functional>

namespace tavimora {

namespace {

// A title over a caption at the left, the row's buttons at the right.
QWidget* titledRow(const QString& title, QLabel* below, const QList<QPushButton*>& buttons, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addWidget(Theme::plainLabel(title, row));
    // The label and the buttons arrive with another parent; the row takes them over, so they are
    // destroyed with it.
    below->setParent(row);
    column->addWidget(below);
    // The stretch of 1 gives the text all the spare width, which keeps the buttons at the right
    // edge.
    layout->addLayout(column, 1);
    for (QPushButton* button : buttons) {
        button->setParent(row);
        layout->addWidget(button, 0, Qt::AlignVCenter);
    }
    return row;
}

}

GeneralPanel::GeneralPanel(AppModel& model, WindowServices& services, QWidget* parent)
    : Panel(QStringLiteral("General"), std::nullopt, parent), m_model(model)
{
    // Wraps a call as a slot. The actions are looked up at each click and not when connecting, so
    // they may be set after the panel is built, and a click does nothing while there are none. The
    // call is copied into the slot, which outlives this constructor.
    const auto act = [this](std::function<void(AppActions&)> call) {
        return [this, call] {
            if (AppActions* actions = m_model.actions())
                call(*actions);
        };
    };

    m_launchAtLogin = SettingsRows::toggle(QStringLiteral("settings.launchAtLogin"),
                                           QStringLiteral("Start Tavimora when you log in"), this);
    content()->addWidget(m_launchAtLogin);
    m_loginProblem = SettingsRows::caption(QString(), this);
    content()->addWidget(m_loginProblem);
    content()->addWidget(new UpdatesRow(model, services, this));
    content()->addWidget(SettingsRows::divider(this));

    QPushButton* showLogs =
        SettingsRows::button(QStringLiteral("settings.showLogs"), QStringLiteral("Show logs"), false, this);
    QPushButton* saveDiagnostics = SettingsRows::button(QStringLiteral("settings.saveDiagnostics"),
                                                        QString::fromUtf8("Save diagnostics…"), true, this);
    saveDiagnostics->setToolTip(
        QStringLiteral("Writes a zip of logs and settings to your Desktop. Keys are removed."));
    content()->addWidget(
        titledRow(QStringLiteral("Diagnostics"),
                  SettingsRows::caption(
                      QStringLiteral("Writes a zip of logs, settings and crash reports to your Desktop, to "
                                     "send for support. Keys and tokens are removed; no wallpapers are "
                                     "included."),
                      this),
                  {showLogs, saveDiagnostics}, this));
    content()->addWidget(SettingsRows::divider(this));

    QPushButton* openSettings =
        SettingsRows::button(QString(), QStringLiteral("Open settings.json"), true, this);
    m_settingsPath = SettingsRows::selectablePath(QString(), this);
    // The label's text is a bare path, so its accessible name says what the path leads to.
    m_settingsPath->setAccessibleName(QStringLiteral("Settings file"));
    QPushButton* showLibrary =
        SettingsRows::button(QString(), QStringLiteral("Show in the file manager"), true, this);
    m_libraryPath = SettingsRows::selectablePath(QString(), this);
    m_libraryPath->setAccessibleName(QStringLiteral("Library"));
    // The two rows share one widget and layout, so the panel's content holds them as a single
    // entry.
    auto* places = new QWidget(this);
    auto* placesLayout = new QVBoxLayout(places);
    placesLayout->setContentsMargins(0, 0, 0, 0);
    placesLayout->addWidget(
        titledRow(QStringLiteral("Settings file"), m_settingsPath, {openSettings}, places));
    placesLayout->addWidget(titledRow(QStringLiteral("Library"), m_libraryPath, {showLibrary}, places));
    content()->addWidget(places);

    // clicked, unlike toggled, is not emitted by setChecked, so only the user's own click sends a
    // change. The box has already flipped by then; showModel sets it back if the model did not
    // take the new state.
    connect(m_launchAtLogin, &QCheckBox::clicked, this, [this](bool on) {
        if (AppActions* actions = m_model.actions())
            actions->setLaunchAtLogin(on);
        showModel();
    });
    connect(showLogs, &QPushButton::clicked, this, act([](AppActions& a) { a.showLogs(); }));
    connect(saveDiagnostics, &QPushButton::clicked, this, act([](AppActions& a) { a.saveDiagnostics(); }));
    connect(openSettings, &QPushButton::clicked, this, act([](AppActions& a) { a.openSettingsFile(); }));
    connect(showLibrary, &QPushButton::clicked, this,
            act([](AppActions& a) { a.revealInFinder(std::nullopt); }));

    // One slot serves all four signals, as showModel refreshes every control whichever value
    // changed.
    for (auto signal : {&AppModel::launchAtLoginChanged, &AppModel::launchAtLoginProblemChanged,
                        &AppModel::settingsPathChanged, &AppModel::libraryRootChanged})
        connect(&m_model, signal, this, &GeneralPanel::showModel);
    showModel();
}

void GeneralPanel::showEvent(QShowEvent* event)
{
    Panel::showEvent(event);
    // Each time the page comes up the login item is read again: it may have changed outside Tavimora.
    if (!event->spontaneous())
        if (AppActions* actions = m_model.actions())
            actions->refreshLaunchAtLogin();
}

void GeneralPanel::showModel()
{
    {
        const QSignalBlocker blocker(m_launchAtLogin);
        m_launchAtLogin->setChecked(m_model.launchAtLogin());
    }
    const auto problem = m_model.launchAtLoginProblem();
    m_loginProblem->setText(problem.value_or(QString()));
    // Hidden and not just emptied, so that no blank line is left under the checkbox.
    m_loginProblem->setVisible(problem.has_value());
    m_settingsPath->setText(m_model.settingsPath());
    m_libraryPath->setText(m_model.libraryRoot());
}

}
